/*
 * Carries out service requests by running `systemctl --user`, or on a child process where no user
 * service manager can be reached. Requests run one after another on a serial queue, and the first
 * one settles which of the two hosts applies for the life of the object. Descriptions and removals
 * are answered in one pass. An activation goes through several steps: write and enable the unit,
 * ask the delegate about a running process, start the new one, then poll the activity file until
 * the new build reports in. A newer activation supersedes those before it, so each step that
 * resumes later first checks whether its activation still counts.
 */
#include "dorediz/Upkeep/SystemctlRequests.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/CameraJob.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "camera-helper/Helper/CameraHelper.h"
#include "camera-helper/Helper/Systemctl.h"
#include "dorediz/Telemetry/InstalledCamera.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::upkeep {

namespace {

namespace fs = std::filesystem;
using camerahelper::Systemctl;
using camerahelper::ToolRun;

constexpr std::string_view unit = core::CameraJob::unit;
// Bounds how much of an existing unit file is read back for the comparison in writeUnit.
constexpr std::size_t maxUnitFileBytes = 64 * 1024;

// Splits each line at its first '=', so a value may contain more of them: "ExecStart={ path=/x ;
// }" gives the key ExecStart and the whole rest as its value. Lines without '=' are skipped, a
// repeated key keeps its first value, and a last line without a newline still counts.
std::map<std::string, std::string> keysOf(const std::string& output) {
    std::map<std::string, std::string> keys;
    std::string_view rest(output);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (const auto equals = line.find('='); equals != std::string_view::npos) {
            keys.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
        }
    }
    return keys;
}

// "{ path=/x/bin/dorediz-camera ; argv[]=... }" gives /x/bin/dorediz-camera.
fs::path execPath(const std::string& execStart) {
    // In "{ path=/a/b ; argv[]=/a/b }" `at` is 2 and `end` is 11, so 4 characters are taken from
    // position 7: "/a/b". Without " ;" the rest of the text is the path, and without "path=" the
    // result is empty.
    const auto at = execStart.find("path=");
    if (at == std::string::npos) {
        return {};
    }
    const auto end = execStart.find(" ;", at);
    return execStart.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// One word of a unit file's command line: quoted, with the unit syntax's escapes.
std::optional<std::string> quotedWord(const std::string& text) {
    // Inside the quotes a space needs no escape: /opt/a b/50% becomes "/opt/a b/50%%".
    std::string out = "\"";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            // A control character such as a newline would end the ExecStart line and turn the rest
            // of the path into further lines of the unit, so such a path is refused as a whole.
            return std::nullopt;
        }
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        } else if (c == '%' || c == '$') {
            out.push_back(c);  // "%%" and "$$" stand for themselves
        }
        out.push_back(c);
    }
    return out + "\"";
}

RequestError errorOf(const ToolRun& run) {
    return RequestError{std::string(SystemctlRequests::domain), run.status,
                        camerahelper::summary(run.output)};
}

}  // namespace

// Held by a shared pointer so that polls and delivered questions can keep a weak one and stop
// quietly once the owner is gone. `options` is declared before `tool` and `queue` because both are
// built from it.
struct SystemctlRequests::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(Options o)
        : options(std::move(o)),
          tool(options.systemctl, options.runLimit),
          queue("com.revudizer.dorediz.camera-requests", platform::QueuePriority::utility,
                *options.clock) {}

    // The state of one activation between its steps. Closures waiting on a queue hold it too, so
    // it can outlive its place in `activations`; `superseded` is how such a closure learns that
    // its request has already been answered.
    struct Activation {
        std::shared_ptr<ServiceRequest> request;
        bool superseded = false;
        bool started = false;
        // 0 stands for no process before this activation. awaitUp does not accept a process with
        // this id as the new camera.
        std::int32_t oldPid = 0;
        // The process before a superseded activation of the same build started its own.
        std::optional<std::int32_t> inheritedOldPid;
        platform::Clock::TimePoint deadline;
    };

    Options options;
    Systemctl tool;
    // Atomic because host() may be called from another thread while the queue's thread settles the
    // value.
    std::atomic<CameraHost> host{CameraHost::unknown};
    // Only the queue's thread touches what follows it.
    platform::SerialQueue queue;
    // take() empties this before it adds the new one, so there is at most one entry.
    std::vector<std::shared_ptr<Activation>> activations;

    ToolRun run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "--user");
        return tool.run(arguments);
    }

    // Asks the manager once; without one the app's child is the camera service from then on.
    bool own() {
        // Both answers are kept, so a manager that appears or goes away later does not change the
        // host. A call that timed out counts as a manager that is there, since unreachable() is
        // false for it.
        if (host == CameraHost::unknown) {
            const ToolRun asked = run({"show", "--property=Version"});
            if (unreachable(asked.status, asked.timedOut, asked.output)) {
                static const platform::Log log(std::string(core::DoredizControlFolder::appBundleID),
                                               "camera-service");
                log.info("no user service manager: the camera service runs as dorediz's own child");
                // The tool's own words, for whoever looks closer.
                log.debug("systemctl --user: {}", camerahelper::summary(asked.output));
                // The child is adopted before the host is published, so a thread that reads
                // CameraHost::app finds that step done.
                options.child->adopt();
                host = CameraHost::app;
            } else {
                host = CameraHost::serviceManager;
            }
        }
        return host == CameraHost::app;
    }

    // The camera service's process now: the unit's main process, or the app's child.
    std::optional<std::int32_t> mainPid() const {
        // None means that the unit does not exist or has no main process, or that the child is not
        // running. With a service manager each call runs systemctl once.
        if (host == CameraHost::app) {
            const std::optional<pid_t> pid = options.child->pid();
            return pid ? std::optional<std::int32_t>(*pid) : std::nullopt;
        }
        const ToolRun shown = run({"show", "--property=ActiveState,MainPID", std::string(unit)});
        const core::CameraJob::Status status = core::CameraJob::status(shown.output, shown.status);
        return status.exists && status.pid ? status.pid : std::nullopt;
    }

    fs::path unitPath() const { return options.unitFolder / std::string(unit); }

    // Pid and version come from the activity file and can lag behind the real process. That is why
    // activate() and awaitUp() compare the pid with mainPid() before they rely on the version.
    std::optional<core::ExtensionPresence> presence() const {
        const core::ActivityReader reader(
            options.controlFolder / core::DoredizControlFolder::activityFileName,
            core::ActivityReader::defaultStaleInterval);
        return reader.read(options.clock->now()).presence;
    }

    // The closure keeps the request alive until it has run and looks up the delegate at that
    // moment, so a delegate that has gone by then is passed over without an error.
    static void fail(const std::shared_ptr<ServiceRequest>& request, RequestError error) {
        request->deliver([request, error = std::move(error)] {
            if (auto delegate = request->delegate()) {
                delegate->didFail(*request, error);
            }
        });
    }
    static void finish(const std::shared_ptr<ServiceRequest>& request) {
        request->deliver([request] {
            if (auto delegate = request->delegate()) {
                delegate->didFinish(*request, 0);
            }
        });
    }

    void describe(const std::shared_ptr<ServiceRequest>& request) const {
        if (host == CameraHost::app) {
            std::vector<InstalledCopy> copies;
            // An empty list means no camera is installed. A child that is wanted is reported as
            // enabled even if its process is not running just now, and its build may be empty when
            // no description file is found.
            if (options.child->wanted()) {
                copies.push_back({buildOf(options.child->executable()).value_or(""), true});
            }
            request->deliver([request, copies] {
                if (auto delegate = request->delegate()) {
                    delegate->foundProperties(*request, copies);
                }
            });
            return;
        }
        const ToolRun shown =
            run({"show",
                 "--property=LoadState,UnitFileState,ActiveState,MainPID,FragmentPath,ExecStart",
                 std::string(unit)});
        // A failed call is reported as an error and not as an empty list, which would read as "not
        // installed". A unit the manager does not know is told apart by its LoadState in
        // copiesFrom.
        if (shown.status != 0) {
            fail(request, errorOf(shown));
            return;
        }
        request->deliver([request, copies = copiesFrom(shown.status, shown.output)] {
            if (auto delegate = request->delegate()) {
                delegate->foundProperties(*request, copies);
            }
        });
    }

    void remove(const std::shared_ptr<ServiceRequest>& request) const {
        if (host == CameraHost::app) {
            options.child->stop();
            finish(request);
            return;
        }
        // Comes first, while the unit file still exists: the manager stops the process and removes
        // the enabling links by means of that unit. If a step fails the later ones are skipped and
        // the request fails.
        if (const ToolRun disabled = run({"disable", "--now", std::string(unit)});
            disabled.status != 0) {
            fail(request, errorOf(disabled));
            return;
        }
        // Only the file this app writes; a link there is the person's own (a mask).
        std::error_code error;
        // symlink_status looks at the entry itself and not at what a link points to. A file that
        // is already gone is no error, so a removal can be repeated.
        if (fs::is_regular_file(fs::symlink_status(unitPath(), error))) {
            fs::remove(unitPath(), error);
            if (error) {
                fail(request, RequestError{"file", error.value(),
                                           "could not remove " + unitPath().string() + ": " +
                                               error.message()});
                return;
            }
        }
        // Until it reloads, the manager goes on knowing the unit whose file was just removed.
        if (const ToolRun reloaded = run({"daemon-reload"}); reloaded.status != 0) {
            fail(request, errorOf(reloaded));
            return;
        }
        finish(request);
    }

    // This does not end the request: the activation stays in `activations` until a newer one
    // supersedes it.
    static void askApproval(const std::shared_ptr<ServiceRequest>& request) {
        request->deliver([request] {
            if (auto delegate = request->delegate()) {
                delegate->needsUserApproval(*request);
            }
        });
    }

    // The unit file this activation needs, written only when it differs. False when the
    // request has been answered: failed (and dropped) or waiting for approval (it stays
    // outstanding, as the person may lift the block).
    bool writeUnit(const std::shared_ptr<Activation>& activation) {
        const std::shared_ptr<ServiceRequest>& request = activation->request;
        const std::optional<std::string> text = unitText(request->executable());
        // No text means that the path is relative or holds a control character; nothing has been
        // written at that point.
        if (!text) {
            drop(activation);
            fail(request, RequestError{"file", EINVAL,
                                       "the camera service's path cannot go in a unit file: " +
                                           request->executable().string()});
            return false;
        }
        std::error_code error;
        const fs::file_status status = fs::symlink_status(unitPath(), error);
        if (fs::is_symlink(status)) {
            // Masked in the person's own folder: writing over it would undo their block.
            if (fs::read_symlink(unitPath(), error) == "/dev/null") {
                askApproval(request);
                return false;
            }
        }
        // `text` has a value here, so a file that is missing or cannot be read compares as
        // different and is written. Equal text leaves the file untouched.
        if (platform::AtomicFile::readUnlinked(unitPath(), maxUnitFileBytes) == text) {
            return true;
        }
        // The error is not examined here: a folder that could not be made shows up as a failure of
        // the write that follows.
        fs::create_directories(options.unitFolder, error);
        if (const std::error_code written = platform::AtomicFile::write(unitPath(), *text, 0644)) {
            drop(activation);
            fail(request,
                 RequestError{"file", written.value(),
                              "could not write " + unitPath().string() + ": " + written.message()});
            return false;
        }
        return true;
    }

    // Runs up to the point where it must wait: for the delegate's answer when another camera is
    // running, or for the new process to report in. Each way out has either answered the request,
    // asked for approval or left a later step to do so.
    void activate(const std::shared_ptr<Activation>& activation) {
        const std::shared_ptr<ServiceRequest>& request = activation->request;
        if (activation->superseded || (host != CameraHost::app && !writeUnit(activation))) {
            return;
        }
        // The reload must come first, or enabling and starting would work from the definition the
        // manager read before the file changed. A child needs neither step.
        for (const char* step : {"daemon-reload", "enable"}) {
            if (host == CameraHost::app) {
                break;
            }
            std::vector<std::string> arguments{step};
            if (std::string_view(step) == "enable") {
                arguments.emplace_back(unit);
            }
            const ToolRun done = run(arguments);
            if (done.status == 0) {
                continue;
            }
            // Catches a mask that writeUnit did not see, such as one outside the unit folder. The
            // activation is kept, as with a mask found there; other failures drop it.
            if (std::string_view(step) == "enable" &&
                done.output.find("masked") != std::string::npos) {
                askApproval(request);
                return;
            }
            fail(request, errorOf(done));
            drop(activation);
            return;
        }
        // Noted before anything is started, so that awaitUp can tell the new process from the old
        // one.
        activation->oldPid = mainPid().value_or(0);
        // Say camera 400 was running and an earlier activation of this build restarted it as 512.
        // A second request then finds 512 with an inherited 400: it goes back to 400 as the old
        // pid and waits for 512. Left at 512, the new camera would be asked to hand off to itself,
        // and awaitUp would reject it as the old process.
        if (activation->oldPid > 0 && activation->inheritedOldPid &&
            activation->oldPid != *activation->inheritedOldPid) {
            // The one an activation of this build just started, not yet reporting in: it is
            // no old camera to hand off.
            activation->oldPid = *activation->inheritedOldPid;
            activation->started = true;
            activation->deadline = options.clock->uptime() + upLimit;
            awaitUp(activation);
            return;
        }
        if (activation->oldPid > 0) {
            const std::optional<core::ExtensionPresence> running = presence();
            // A report from a different pid says nothing about this process, so its version is
            // then passed to the delegate as empty and cannot count as the same build.
            const bool known = running && running->pid == activation->oldPid;
            if (known && running->version == request->build()) {
                // This build already runs: nothing to replace or start.
                finish(request);
                drop(activation);
                return;
            }
            const InstalledCopy existing{known ? running->version.value_or("") : "", true};
            const InstalledCopy replacement{request->build().value_or(""), true};
            std::weak_ptr<Impl> weak = weak_from_this();
            // The delegate answers where the request delivers, and its hand-off may take a while.
            // This queue stays free meanwhile, so a newer activation can supersede this one before
            // the answer is back. The answer returns to the queue because the activation's state
            // belongs to its thread.
            const bool asked = request->deliver([weak, activation, existing, replacement] {
                const std::shared_ptr<ServiceRequest>& request = activation->request;
                ReplacementAction action = ReplacementAction::replace;
                if (auto delegate = request->delegate()) {
                    action = delegate->actionForReplacing(*request, existing, replacement);
                }
                if (auto self = weak.lock()) {
                    self->queue.async(
                        [self, activation, action] { self->afterQuestion(activation, action); });
                }
            });
            // The question was not delivered, so afterQuestion will not be called and nothing else
            // would take the activation off the list.
            if (!asked) {
                drop(activation);
            }
            return;
        }
        // No process is running, so there is nothing to replace and the delegate is not asked.
        start(activation);
    }

    void afterQuestion(const std::shared_ptr<Activation>& activation, ReplacementAction action) {
        // take() has already failed this request with supersededCode; going on would answer it
        // twice and start a process for a request that no longer counts.
        if (activation->superseded) {
            return;
        }
        if (action != ReplacementAction::replace) {
            fail(activation->request,
                 RequestError{std::string(domain), 1, "the running camera service was kept"});
            drop(activation);
            return;
        }
        // The old process may have outlived its hand-off: it is replaced all the same.
        start(activation, mainPid() ? "restart" : "start");
    }

    // With --no-block systemctl returns once the job is queued, so status 0 means accepted, not
    // running; awaitUp decides whether the camera came up. The child knows no restart, so that
    // verb becomes a stop followed by a start.
    void start(const std::shared_ptr<Activation>& activation, const char* verb = "start") {
        if (host == CameraHost::app) {
            if (std::string_view(verb) == "restart") {
                options.child->stop();
            }
            const CameraChild::Started started = options.child->start(activation->request->executable());
            if (!started.pid) {
                fail(activation->request,
                     RequestError{"spawn", 1, "the camera service could not be started: " + started.error});
                drop(activation);
                return;
            }
        } else if (const ToolRun started = run({verb, "--no-block", std::string(unit)});
                   started.status != 0) {
            fail(activation->request, errorOf(started));
            drop(activation);
            return;
        }
        // Set after the start was accepted, since take() inherits the old pid from activations
        // that got this far. The time allowed for coming up also begins here and leaves out the
        // time spent on the hand-off.
        activation->started = true;
        activation->deadline = options.clock->uptime() + upLimit;
        awaitUp(activation);
    }

    // Polls until the unit's main process is a new one reporting the new build.
    void awaitUp(const std::shared_ptr<Activation>& activation) {
        if (activation->superseded) {
            return;
        }
        const std::shared_ptr<ServiceRequest>& request = activation->request;
        const std::optional<core::ExtensionPresence> running = presence();
        // With old pid 400, a file that still names 400 keeps the wait going. One that names 512
        // with the requested build passes, provided the host's main process is 512 as well.
        if (running && running->pid > 0 && running->pid != activation->oldPid &&
            running->version == request->build()) {
            // Asked last because it can cost a systemctl run on each poll. It keeps a report left
            // by some other process from passing as the new camera.
            if (mainPid() == running->pid) {
                finish(request);
                drop(activation);
                return;
            }
        }
        // Checked after the test for success, so a camera found up on the last poll still counts.
        // Running out of time fails the request but does not stop the service, which may yet come
        // up.
        if (options.clock->uptime() >= activation->deadline) {
            fail(request, RequestError{std::string(domain), notRunningCode,
                                       std::string(unit) + " did not come up with build " +
                                           request->build().value_or("?") + " within " +
                                           std::to_string(upLimit.count()) + " s"});
            drop(activation);
            return;
        }
        // A strong pointer here would let each poll keep the object alive after its owner is gone.
        std::weak_ptr<Impl> weak = weak_from_this();
        queue.after(upPoll, [weak, activation] {
            if (auto self = weak.lock()) {
                self->awaitUp(activation);
            }
        });
    }

    // Harmless when the activation is no longer listed. Closures that still hold it keep the
    // object itself valid.
    void drop(const std::shared_ptr<Activation>& activation) {
        std::erase(activations, activation);
    }

    // own() runs first because the later steps read `host` as settled. Descriptions and removals
    // leave outstanding activations alone; another activation replaces them.
    void take(const std::shared_ptr<ServiceRequest>& request) {
        own();
        switch (request->kind()) {
            case ServiceRequest::Kind::properties:
                describe(request);
                return;
            case ServiceRequest::Kind::deactivation:
                remove(request);
                return;
            case ServiceRequest::Kind::activation:
                break;
        }
        std::optional<std::int32_t> inherited;
        for (const std::shared_ptr<Activation>& earlier : activations) {
            // Passed on for the same build alone: with another build, the process just started is
            // itself an old camera that must be handed off. An inherited pid is already in oldPid,
            // so a third request of that build still gets the original one.
            if (earlier->started && earlier->request->build() == request->build()) {
                inherited = earlier->oldPid;
            }
            // The flag stops steps still waiting on a queue, and the failure is the one answer the
            // earlier request gets.
            earlier->superseded = true;
            fail(earlier->request, RequestError{std::string(domain), ServiceRequest::supersededCode,
                                                "superseded by a newer request"});
        }
        activations.clear();
        auto activation = std::make_shared<Activation>();
        activation->request = request;
        activation->inheritedOldPid = inherited;
        activations.push_back(activation);
        activate(activation);
    }
};

// The defaults must be in place before Impl is made, whose initialisers use the tool's path and
// dereference the clock. The clock is settled before the child, which shares it.
SystemctlRequests::SystemctlRequests(Options options) {
    if (options.systemctl.empty()) {
        options.systemctl = Systemctl::locate();
    }
    if (options.unitFolder.empty()) {
        options.unitFolder = unitFolder();
    }
    if (options.controlFolder.empty()) {
        options.controlFolder = core::DoredizControlFolder::directoryURL();
    }
    if (options.clock == nullptr) {
        options.clock = &platform::Clock::system();
    }
    if (!options.child) {
        options.child = std::make_shared<CameraChild>(CameraChild::Options{options.clock, {}});
    }
    impl_ = std::make_shared<Impl>(std::move(options));
}

CameraHost SystemctlRequests::host() const {
    return impl_->host;
}

const std::shared_ptr<CameraChild>& SystemctlRequests::child() const {
    return impl_->options.child;
}

bool SystemctlRequests::unreachable(int status, bool timedOut, const std::string& output) {
    // A tool that ran into its time limit may be facing a slow manager, so that alone does not
    // move the camera to a child. An exit status of 1 with "Failed to connect to bus" in the
    // output does; status 1 with other words is an ordinary failure.
    if (status == 0 || timedOut) {
        return false;
    }
    // -1 without a time-out: the tool itself could not be started.
    return status < 0 || output.find("Failed to connect to bus") != std::string::npos ||
           output.find("org.freedesktop.systemd1") != std::string::npos;
}

// Steps still queued are discarded, so requests not yet answered stay unanswered.
SystemctlRequests::~SystemctlRequests() {
    impl_->queue.shutdown(platform::SerialQueue::Shutdown::drop);
}

// Returns at once; the work runs on the queue's thread. The weak pointer lets a request that is
// taken up after the object is gone end without effect.
void SystemctlRequests::submit(std::shared_ptr<ServiceRequest> request) {
    std::weak_ptr<Impl> weak = impl_;
    impl_->queue.async([weak, request = std::move(request)] {
        if (auto self = weak.lock()) {
            self->take(request);
        }
    });
}

fs::path SystemctlRequests::unitFolder() {
    // A value that is empty or relative is passed over in favour of ~/.config, as the path must
    // not depend on the current directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return fs::path(config) / "systemd" / "user";
    }
    return platform::Folders::home() / ".config" / "systemd" / "user";
}

// writeUnit compares this text with the file as a whole, so any change to it, even to the comment
// line, has the unit rewritten at the next activation.
std::optional<std::string> SystemctlRequests::unitText(const fs::path& executable) {
    if (!executable.is_absolute()) {
        return std::nullopt;
    }
    const std::optional<std::string> exec = quotedWord(executable.string());
    if (!exec) {
        return std::nullopt;
    }
    // on-failure has the manager start the camera again 2 s after a crash but leaves it stopped
    // after a clean exit. AF_UNIX limits it to local sockets, and the mask 0077 keeps files it
    // creates private to the user.
    return "# Written by dorediz for the camera service it carries; removed with the camera.\n"
           "[Unit]\n"
           "Description=Dorediz Camera virtual camera service\n"
           "Wants=pipewire.service\n"
           "After=pipewire.service\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           *exec +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=2\n"
           "RestrictAddressFamilies=AF_UNIX\n"
           "IPAddressDeny=any\n"
           "NoNewPrivileges=yes\n"
           "LockPersonality=yes\n"
           "SystemCallArchitectures=native\n"
           "UMask=0077\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

std::optional<std::string> SystemctlRequests::buildOf(const fs::path& executable) {
    // Two steps up from /opt/d/bin/dorediz-camera is /opt/d, whose share/dorediz folder holds the
    // description. This is the build now on disk, which can differ from that of a process started
    // before the files were replaced.
    const fs::path tree = executable.parent_path().parent_path();
    return InstalledCamera::textOf(
        InstalledCamera::infoAt(tree / "share" / "dorediz" / "camera-service.json"), "build");
}

std::vector<InstalledCopy> SystemctlRequests::copiesFrom(int status, const std::string& output) {
    if (status != 0) {
        return {};
    }
    const std::map<std::string, std::string> keys = keysOf(output);
    const auto get = [&](const char* key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    const std::string load = get("LoadState");
    // A unit the manager does not know, or output without a LoadState, means no copy at all, as
    // opposed to a copy that is not enabled.
    if (load.empty() || load == "not-found") {
        return {};
    }
    const std::string file = get("UnitFileState");
    InstalledCopy copy;
    // A masked unit has another LoadState than "loaded", so it is listed but not enabled.
    copy.isEnabled =
        load == "loaded" && (file == "enabled" || file == "linked" || file == "static");
    // Without a path in ExecStart the copy is still returned, just with no build filled in.
    if (const fs::path executable = execPath(get("ExecStart")); !executable.empty()) {
        copy.bundleVersion = buildOf(executable).value_or("");
    }
    return {copy};
}

}  // namespace dorediz::upkeep
