/*
 * Checks update archives and installs them as version folders under one root. A digest or an
 * Ed25519 signature can be checked on the file by itself; installing first reads each tar header,
 * feeding the names and links into a tree of paths, and refuses the archive before anything is
 * unpacked if a name or link would leave its folder. Only then does tar fill a hidden folder,
 * which is renamed to the version's name, and last the current link is switched to it. Functions
 * that return an optional string give the reason for a failure, and none means success.
 */
#include "dorediz/Upkeep/UpdateArchive.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "platform/system/Base64.h"
#include "platform/system/ChildProcess.h"

namespace dorediz::upkeep {

namespace fs = std::filesystem;

namespace {

// Tar is laid out in units of this size: each header fills one, and an entry's data is padded up
// to the next.
constexpr std::size_t block = 512;

// A header field that is filled to its last byte has no terminating zero, so the length bounds the
// search for one.
std::string field(const char* header, std::size_t offset, std::size_t length) {
    const char* start = header + offset;
    return std::string(start, ::strnlen(start, length));
}

// Octal, or the base-256 form large sizes use; none when it is neither.
std::optional<std::uint64_t> number(const char* header, std::size_t offset, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(header + offset);
    // The high bit of the first byte marks the base-256 form; the other seven bits are the top of
    // a big-endian number. Bytes 0x80, zeros, then 0x02 0x00 give 512.
    if (bytes[0] & 0x80) {
        std::uint64_t value = bytes[0] & 0x7f;
        for (std::size_t i = 1; i < length; ++i) {
            // Another byte shifts the value by eight, so it must still be below 2^55; the result
            // then stays below 2^63.
            if (value >> 55) {
                return std::nullopt;
            }
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < length && bytes[i] == ' ') {
        ++i;
    }
    bool any = false;
    // Digits run until the first character that is not octal: "0000644" gives 6*64 + 4*8 + 4 =
    // 420. The check keeps the value below 2^60 before each step, so multiplying by eight cannot
    // overflow.
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
        if (value >> 60) {
            return std::nullopt;
        }
        value = value * 8 + (bytes[i] - '0');
        any = true;
    }
    // Only spaces and zero bytes may fill the rest, so "12x" is refused rather than read as 10.
    for (; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != 0) {
            return std::nullopt;
        }
    }
    // A blank field is no number, which callers must be able to tell from a written zero.
    if (!any) {
        return std::nullopt;
    }
    return value;
}

// The checksum is the plain sum of the header's bytes, taken with its own eight bytes counted as
// spaces (8 * 32 = 256), because the sum cannot include itself. Bytes are added unsigned, so names
// beyond ASCII count the same on every platform.
bool checksumMatches(const char* header) {
    const std::optional<std::uint64_t> stored = number(header, 148, 8);
    if (!stored) {
        return false;
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return sum == *stored;
}

// The path's components with "." and empty ones dropped; none when it is absolute or has "..".
std::optional<std::vector<std::string>> insideComponents(std::string_view name) {
    // An empty name gives an empty list, the same as "." does, and both stand for the top folder;
    // callers that cannot accept that must check for it.
    if (name.empty() || name.front() == '/') {
        return name.empty() ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                            : std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive so that the last component, which has no slash after it, is also
    // taken. "./a//b/" gives "a" and "b".
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        // Refused even where the path would come back inside, as in "a/../b", because "a" may turn
        // out to be a link and ".." would then start from elsewhere.
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Every path the archive names, as a tree of components whose node 0 is the top folder, with
// its symbolic links. Once every entry is known, each link's target is followed as the kernel
// will after unpacking: component by component through the other links, ".." going to the
// parent of where the walk stands, so a link that leads out through another link is caught
// whatever order tar puts them in.
class ArchivePaths {
  public:
    static constexpr std::size_t top = 0;
    // Links followed in a row before a walk is given up, as the kernel does.
    static constexpr int maxHops = 40;

    // The node of an entry's name; every folder on the way holds something.
    std::size_t name(const std::vector<std::string>& parts) {
        // For "a/b/c" the top, "a" and "b" are marked as holding something and "c" is not. The
        // marks are what later shows that an entry lies behind a link.
        std::size_t at = top;
        for (const std::string& part : parts) {
            nodes_[at].holds = true;
            at = child(at, part);
        }
        return at;
    }
    // False when the name was an entry already and one of the two is a link: the second
    // would take the place of the first after other walks relied on it.
    bool add(std::size_t node, std::string name, std::optional<std::string> target) {
        Node& entry = nodes_[node];
        // A file or folder listed twice passes; a link followed by a file of the same name, or the
        // other way round, does not.
        if (entry.named && (entry.link || target)) {
            return false;
        }
        entry.named = true;
        if (target) {
            entry.link = true;
            entry.link_ = links_.size();
            links_.push_back(Link{node, std::move(name), std::move(*target)});
        }
        return true;
    }
    // Both kinds count, since both are kept until the end and gone through there.
    std::size_t links() const { return links_.size() + hardLinks_.size(); }
    // A second name of a file whose first name is `target`'s node: if that is a symbolic
    // link, the copy would read its target from another folder.
    void hardLink(std::size_t target, std::string name) {
        hardLinks_.push_back(Link{target, std::move(name), {}});
    }

    // Why the links as a whole must not be unpacked, or none when each leads inside.
    std::optional<std::string> refusal() {
        // This comes before the walks, which take a node's parent to be a real folder. With a link
        // "a" and an entry "a/b", unpacking "b" would write wherever "a" leads.
        for (const Link& link : links_) {
            if (nodes_[link.node].holds) {
                return fmt::format("an entry lies behind the link \"{}\"", link.name);
            }
        }
        // This has to wait for the last entry, because nothing stops the symbolic link from being
        // listed after the hard link that names it.
        for (const Link& link : hardLinks_) {
            if (nodes_[link.node].link) {
                return fmt::format("the hard link \"{}\" names a symbolic link", link.name);
            }
        }
        for (std::size_t i = 0; i < links_.size(); ++i) {
            if (!leadsTo(links_[i].node, 0)) {
                return fmt::format("the link \"{}\" points out of its folder", links_[i].name);
            }
        }
        return std::nullopt;
    }

  private:
    // Nodes refer to each other by index, never by pointer, because the vector moves them as it
    // grows. The top is its own parent, so a walk must check for it before going up.
    struct Node {
        std::size_t parent = top;
        bool named = false;  // an entry of the archive
        bool holds = false;  // an entry's name goes through it
        bool link = false;
        // "going" is set while a link's target is being followed, so meeting it again means a
        // loop; "out" remembers a refusal, so the link is not followed twice.
        enum class Walk { notYet, going, done, out } walk = Walk::notYet;
        // Meaningful only once the walk is done; until then, and after a refusal, it is just the
        // top.
        std::size_t leadsTo = top;
        std::size_t link_ = 0;  // its index in links_
    };
    struct Link {
        std::size_t node;
        std::string name;
        std::string target;
    };

    // Finds or makes the node for a name below a parent. A new node takes the next free index,
    // which is why the vector's size is the value offered to the map.
    std::size_t child(std::size_t parent, std::string_view name) {
        const auto [at, added] = children_.try_emplace({parent, std::string(name)}, nodes_.size());
        if (added) {
            nodes_.push_back(Node{parent});
        }
        return at->second;
    }

    // Where the link at `node` leads, as a node none of whose folders is a link (so its
    // parent is where ".." goes); each link is walked once.
    std::optional<std::size_t> leadsTo(std::size_t node, int hops) {
        Node& entry = nodes_[node];
        if (entry.walk == Node::Walk::done) {
            return entry.leadsTo;
        }
        // A loop or a chain longer than the kernel follows leads nowhere; refused all the same.
        if (entry.walk != Node::Walk::notYet || hops == maxHops) {
            return std::nullopt;
        }
        entry.walk = Node::Walk::going;
        // By value: the walk adds nodes, which may move this one.
        const std::size_t parent = entry.parent;
        // A reference is fine here, unlike for the node: walks add nodes but no links, so this
        // vector does not move.
        const std::string& target = links_[entry.link_].target;
        const std::optional<std::size_t> end = walk(parent, target, hops);
        // Looked up again by index, because the earlier reference may no longer be valid after the
        // walk.
        nodes_[node].walk = end ? Node::Walk::done : Node::Walk::out;
        nodes_[node].leadsTo = end.value_or(top);
        return end;
    }

    // Follows a symbolic link's target starting from the folder the link is in. For a link "a/l"
    // to "../b" it starts at "a", goes up to the top and ends at "b"; the same target in a link at
    // the top is refused at the "..".
    std::optional<std::size_t> walk(std::size_t folder, std::string_view target, int hops) {
        if (target.empty() || target.front() == '/') {
            return std::nullopt;
        }
        std::size_t at = folder;
        std::size_t start = 0;
        while (start <= target.size()) {
            const std::size_t end = std::min(target.find('/', start), target.size());
            const std::string_view part = target.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                if (at == top) {
                    return std::nullopt;
                }
                at = nodes_[at].parent;
                continue;
            }
            // A target may name something the archive does not hold; it gets a node as well, so a
            // dangling link is judged by where it would lead.
            at = child(at, part);
            if (nodes_[at].link) {
                const std::optional<std::size_t> through = leadsTo(at, hops + 1);
                if (!through) {
                    return std::nullopt;
                }
                // Standing where the link leads, not at the link, makes a following ".." go up
                // from there, as it will on disk.
                at = *through;
            }
        }
        return at;
    }

    // Starts with the top folder, so that index 0 is valid before any entry is named.
    std::vector<Node> nodes_{Node{}};
    // Keyed by parent and name, so that one path has one node however many entries or targets
    // mention it.
    std::map<std::pair<std::size_t, std::string>, std::size_t> children_;
    std::vector<Link> links_;
    std::vector<Link> hardLinks_;
};

// The "path", "linkpath" and "size" records of a pax extended header.
struct PaxRecords {
    std::optional<std::string> path;
    std::optional<std::string> linkpath;
    std::optional<std::uint64_t> size;
};

// Each record reads "length key=value" and a newline, where the length counts the whole record,
// its own digits included. A key given twice keeps its last value, and unknown keys are passed
// over.
std::optional<PaxRecords> paxRecords(std::string_view data) {
    PaxRecords records;
    while (!data.empty()) {
        const std::size_t space = data.find(' ');
        if (space == std::string_view::npos || space == 0 || space > 20) {
            return std::nullopt;
        }
        std::uint64_t length = 0;
        for (const char c : data.substr(0, space)) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The record needs at least its space and newline, or the subtraction below would wrap; it
        // must also end inside the data. In "12 path=abc" with its newline, the space is at 2 and
        // the record is the 12 - 2 - 2 = 8 characters from 3.
        if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
            return std::nullopt;
        }
        const std::string_view record = data.substr(space + 1, length - space - 2);
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = record.substr(0, equals);
        const std::string value(record.substr(equals + 1));
        if (key == "path") {
            records.path = value;
        } else if (key == "linkpath") {
            records.linkpath = value;
        } else if (key == "size") {
            char* end = nullptr;
            const unsigned long long size = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != 0) {
                return std::nullopt;
            }
            records.size = size;
        }
        data.remove_prefix(length);
    }
    return records;
}

// Closes its descriptor on every way out of a scope; -1 stands for none, so a failed open closes
// nothing.
struct File {
    int fd = -1;
    ~File() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Reads exactly the asked length or fails: short reads are continued, and reaching the end of the
// file early counts as failure. The position is passed in each time, so the descriptor's own
// offset does not matter.
bool readAt(int fd, std::uint64_t offset, char* into, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Two lowercase digits a byte, high half first: 0x3f becomes "3f".
std::string hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

}  // namespace

std::optional<std::string> UpdateArchive::sha256(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return std::nullopt;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the stream's failure state, yet the bytes
        // it did get still belong in the digest.
        const std::streamsize got = in.gcount();
        if (got > 0) {
            ok = EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got)) == 1;
        }
    }
    // The loop also ends on a read error; only reaching the end of the file proves that the digest
    // covers all of it.
    ok = ok && in.eof();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) {
        return std::nullopt;
    }
    return hex(digest.data(), length);
}

bool UpdateArchive::signatureMatches(const fs::path& file, std::string_view signatureBase64,
                                     std::string_view publicKeyPEM) {
    const std::optional<std::vector<std::uint8_t>> signature = platform::decodeBase64(signatureBase64);
    // An Ed25519 signature is exactly 64 bytes long.
    if (!signature || signature->size() != 64) {
        return false;
    }
    BIO* bio = BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key) {
        return false;
    }
    bool matches = false;
    File in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat facts {};
    // The key's type is checked because a PEM block can hold a public key of any kind. Only a
    // regular file has a size that can be relied on for mapping.
    if (EVP_PKEY_id(key) == EVP_PKEY_ED25519 && in.fd >= 0 && ::fstat(in.fd, &facts) == 0 &&
        S_ISREG(facts.st_mode)) {
        // Ed25519 signs the whole message at once: map the file rather than read it in.
        const auto size = static_cast<std::size_t>(facts.st_size);
        // Mapping zero bytes is an error, so an empty file is verified through a pointer to a
        // dummy byte with length 0.
        void* bytes = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in.fd, 0) : nullptr;
        if (size == 0 || bytes != MAP_FAILED) {
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            static const unsigned char empty = 0;
            // No digest is named, because Ed25519 does its own hashing and OpenSSL takes none for
            // it.
            matches = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                      EVP_DigestVerify(context, signature->data(), signature->size(),
                                       size > 0 ? static_cast<const unsigned char*>(bytes) : &empty,
                                       size) == 1;
            EVP_MD_CTX_free(context);
            if (size > 0) {
                ::munmap(bytes, size);
            }
        }
    }
    EVP_PKEY_free(key);
    return matches;
}

// Walks the archive header by header without unpacking anything and returns the first reason
// against it. Names are judged as they come; links are gathered and judged together at the end.
std::optional<std::string> UpdateArchive::refusal(const fs::path& archive) {
    File in{::open(archive.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat facts {};
    if (in.fd < 0 || ::fstat(in.fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        return "the archive cannot be read";
    }
    const auto fileSize = static_cast<std::uint64_t>(facts.st_size);
    ArchivePaths paths;
    std::optional<std::string> longName;
    std::optional<std::string> longLink;
    PaxRecords pax;
    std::uint64_t offset = 0;
    bool sawEntry = false;
    std::array<char, block> header{};
    while (true) {
        if (offset + block > fileSize || !readAt(in.fd, offset, header.data(), block)) {
            return "the archive is truncated";
        }
        offset += block;
        // A block of zeros ends the archive. It must be recognised before the checksum test, which
        // a blank header fails. A file that stops without one is reported as truncated.
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) {
            if (!sawEntry) {
                return "the archive holds nothing";
            }
            return paths.refusal();
        }
        if (!checksumMatches(header.data())) {
            return "an entry's header is damaged";
        }
        const char type = header[156];
        std::optional<std::uint64_t> size = number(header.data(), 124, 12);
        if (!size) {
            return "an entry's size cannot be read";
        }
        // A size record describes the entry after its extended header, so it replaces that entry's
        // own field but not the size of another extended header.
        if (pax.size && type != 'x' && type != 'g') {
            size = pax.size;
        }
        // Rounds up to whole blocks: 700 bytes take 1024, 512 take 512 and 0 take none.
        const std::uint64_t padded = (*size + block - 1) / block * block;
        if (padded < *size || offset + padded > fileSize) {
            return "the archive is truncated";
        }
        const std::uint64_t dataAt = offset;
        offset += padded;
        // These entries only carry a long name, a long link target or pax records for the entry
        // that follows, so they are kept and the loop moves on.
        if (type == 'L' || type == 'K' || type == 'x') {
            const std::size_t limit = type == 'x' ? maxExtendedHeaderBytes : maxNameBytes;
            // Checked before the buffer is made, so a header cannot ask for an arbitrary amount of
            // memory.
            if (*size > limit) {
                return "an entry's name is too long";
            }
            std::string data(static_cast<std::size_t>(*size), '\0');
            if (!readAt(in.fd, dataAt, data.data(), data.size())) {
                return "the archive is truncated";
            }
            if (type == 'x') {
                std::optional<PaxRecords> records = paxRecords(data);
                if (!records) {
                    return "an extended header is damaged";
                }
                pax = std::move(*records);
            } else {
                data.resize(::strnlen(data.data(), data.size()));
                (type == 'L' ? longName : longLink) = std::move(data);
            }
            continue;
        }
        if (type == 'g') {
            continue;  // global defaults name no entry
        }
        std::string name = field(header.data(), 0, 100);
        const std::string prefix = field(header.data(), 345, 155);
        // The ustar form splits a long path in two: prefix "a/b" and name "c" mean "a/b/c".
        if (std::memcmp(header.data() + 257, "ustar", 5) == 0 && !prefix.empty()) {
            name = prefix + "/" + name;
        }
        if (longName) {
            name = *longName;
        }
        // Applied last, so a pax path wins over a long name, which wins over the header's own
        // field. The link target follows the same order.
        if (pax.path) {
            name = *pax.path;
        }
        std::string target = longLink ? *longLink : field(header.data(), 157, 100);
        if (pax.linkpath) {
            target = *pax.linkpath;
        }
        // Cleared here because they describe this one entry; left in place, they would rename the
        // next one too.
        longName.reset();
        longLink.reset();
        pax = {};
        sawEntry = true;

        const std::optional<std::vector<std::string>> parts = insideComponents(name);
        if (!parts) {
            return fmt::format("the entry \"{}\" climbs out of its folder", name);
        }
        const std::size_t node = paths.name(*parts);
        std::optional<std::string> linkTarget;
        switch (type) {
            case '0':
            case '\0':
            case '7':
            case '5':
                break;
            case '1': {
                // A hard link's target is a path from the archive's top, not from the link's
                // folder, so it is checked like an entry's name. Naming it in the tree also marks
                // its folders, which catches a target that lies behind a symbolic link.
                const auto targetParts = insideComponents(target);
                if (!targetParts || target.empty()) {
                    return fmt::format("the link \"{}\" points out of its folder", name);
                }
                paths.hardLink(paths.name(*targetParts), name);
                break;
            }
            case '2':
                // Not judged yet: where it leads can depend on links that come later.
                linkTarget = target;
                break;
            default:
                return fmt::format("the entry \"{}\" is neither a file, a folder nor a link", name);
        }
        // A link in place of the top folder would redirect everything unpacked below it. A plain
        // folder entry such as "./" is fine.
        if ((type == '1' || type == '2') && parts->empty()) {
            return "a link stands for the archive's top folder";
        }
        if ((type == '1' || type == '2') && paths.links() >= maxLinks) {
            return "the archive holds too many links";
        }
        if (!paths.add(node, name, std::move(linkTarget))) {
            return fmt::format("the entry \"{}\" stands in place of a link", name);
        }
    }
}

// The name becomes a folder name and a link target, so it may hold no slash. Refusing a leading
// dot rules out "." and ".." and keeps versions apart from the hidden working names such as
// ".1.2.partial".
bool UpdateArchive::isVersionName(std::string_view version) {
    if (version.empty() || version.size() > 64 || version.front() == '.') {
        return false;
    }
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
               c == '_' || c == '-';
    });
}

std::optional<std::string> UpdateArchive::install(const fs::path& archive, const fs::path& appsRoot,
                                                  const std::string& version) {
    if (!isVersionName(version)) {
        return fmt::format("\"{}\" is no version name", version);
    }
    if (std::optional<std::string> why = refusal(archive)) {
        return why;
    }
    std::error_code error;
    fs::create_directories(appsRoot, error);
    const fs::path partial = appsRoot / ("." + version + ".partial");
    // Clears what an interrupted installation may have left, since the folder must be newly made
    // and empty for tar.
    fs::remove_all(partial, error);
    if (!fs::create_directory(partial, error)) {
        return fmt::format("the folder for {} cannot be made: {}", version, error.message());
    }
    platform::ChildProcess::Options options;
    options.captureErrors = true;
    options.timeLimit = std::chrono::minutes(10);
    // Run with an argument vector, so no character in a path is special to a shell. Unpacked files
    // belong to the user running tar, and an entry for the top folder does not change the
    // attributes of the one just made.
    const platform::ChildProcess::Result unpacked = platform::ChildProcess::run(
        {"/usr/bin/tar", "--extract", "--file", archive.string(), "--directory", partial.string(), "--no-same-owner",
         "--no-overwrite-dir"},
        options);
    // Every failure from here until the rename goes through this, so that no half-filled folder
    // stays behind.
    const auto failed = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return why;
    };
    if (!unpacked.exitedCleanly()) {
        // A tar that ran explains itself in its error output; one that never started has only the
        // failure text of the run.
        std::string why = unpacked.started ? unpacked.errors : unpacked.failure;
        while (!why.empty() && why.back() == '\n') {
            why.pop_back();
        }
        return failed(fmt::format("the archive could not be unpacked: {}", why.empty() ? "tar failed" : why));
    }
    const fs::path tree = appsRoot / version;
    // The running version is never replaced under itself; another copy of this version is.
    if (fs::exists(fs::symlink_status(tree))) {
        // A folder with content cannot be renamed over, so the earlier copy has to leave first.
        // Moving it in one step, then deleting it, means that no half-deleted tree is ever seen
        // under the version's name.
        const fs::path old = appsRoot / ("." + version + ".old");
        fs::remove_all(old, error);
        fs::rename(tree, old, error);
        if (error) {
            return failed(fmt::format("the folder of {} cannot be moved aside: {}", version, error.message()));
        }
        fs::remove_all(old, error);
    }
    // Both names are in the same root, so this is a plain rename, and the version's name never
    // shows a partly unpacked tree.
    fs::rename(partial, tree, error);
    if (error) {
        return failed(fmt::format("the folder of {} cannot be put in place: {}", version, error.message()));
    }
    return switchCurrent(appsRoot, version);
}

// Points the current link at a version. It does not look whether that folder exists, so the tree
// must be in place first, which is why the installation calls it last.
std::optional<std::string> UpdateArchive::switchCurrent(const fs::path& appsRoot, const std::string& version) {
    if (!isVersionName(version)) {
        return fmt::format("\"{}\" is no version name", version);
    }
    const fs::path fresh = appsRoot / ".current.new";
    std::error_code error;
    // Making a link fails if the name is taken, so one left by an earlier interrupted switch is
    // removed.
    fs::remove(fresh, error);
    // The target is the bare version name, resolved from the link's own folder, so the root can be
    // moved as a whole.
    fs::create_directory_symlink(version, fresh, error);
    if (!error) {
        // Renaming over the old link replaces it in one step: whoever follows it finds the old
        // version or the new one, never a missing link.
        fs::rename(fresh, appsRoot / currentLink, error);
    }
    if (error) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return fmt::format("the current version cannot be switched to {}: {}", version, error.message());
    }
    return std::nullopt;
}

}  // namespace dorediz::upkeep
