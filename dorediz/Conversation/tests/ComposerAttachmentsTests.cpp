// The rules both composers share, as plain values: what may be sent, how files from one
// source are taken in and refused, and the files the picker offers.
#include <gtest/gtest.h>

#include <QFile>

#include "dorediz/Conversation/ComposerAttachments.h"

namespace dorediz::conversation {
namespace {

using Refused = std::pair<std::string, std::string>;  // extension label, via

struct Taken {
    std::vector<QUrl> files;
    std::optional<QString> refusal;
    std::vector<Refused> reports;

    void attach(const std::vector<QUrl>& urls, std::string_view via) {
        ComposerAttachments::attach(urls, via, files, refusal, [this](const Telemetry::Event& event) {
            const auto& refused = std::get<Telemetry::FileRefused>(event.cases());
            reports.emplace_back(refused.fileExtension, refused.via);
            EXPECT_EQ(event.name(), "file_refused");
        });
    }
};

QUrl file(const QString& name) {
    return QUrl::fromLocalFile("/home/ada/Documents/" + name);
}

TEST(ComposerAttachments, SomethingCanBeSentWhenThereIsTextOrAFile) {
    const struct {
        const char* draft;
        bool withFile;
        bool sendable;
    } cases[] = {
        {"", false, false},          {"   \n\t \n", false, false}, {" hi ", false, true},
        {"", true, true},            {"  \n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draft);
        std::vector<QUrl> files;
        if (c.withFile) {
            files.push_back(file("plan.pdf"));
        }
        EXPECT_EQ(ComposerAttachments::canSend(c.draft, files), c.sendable);
    }
}

TEST(ComposerAttachments, FilesAreTakenInOrderOnceEachAndRefusedOnesAreNamedAndReported) {
    Taken taken;
    taken.attach({file("plan.pdf"), file("notes.docx"), file("chart.png"), file("plan.pdf"), file("budget.xlsx")},
                 ComposerAttachments::drop);
    EXPECT_EQ(taken.files, (std::vector<QUrl>{file("plan.pdf"), file("chart.png")}));
    ASSERT_TRUE(taken.refusal);
    EXPECT_EQ(*taken.refusal, "dorediz can't read budget.xlsx yet: export the sheet as CSV and attach that.")
        << "the last refusal wins";
    EXPECT_EQ(taken.reports, (std::vector<Refused>{{"docx", "drop"}, {"xlsx", "drop"}}));

    // A file already there (picked, then dropped) is not added again; an accepted file
    // leaves the refusal in place; an empty list changes nothing.
    taken.attach({file("chart.png"), file("agenda.md")}, ComposerAttachments::picker);
    EXPECT_EQ(taken.files, (std::vector<QUrl>{file("plan.pdf"), file("chart.png"), file("agenda.md")}));
    EXPECT_TRUE(taken.refusal);
    taken.attach({}, ComposerAttachments::paste);
    EXPECT_EQ(taken.files.size(), 3u);

    // Each source is reported as given.
    for (const std::string_view via : {ComposerAttachments::paste, ComposerAttachments::drive,
                                       ComposerAttachments::picker}) {
        taken.attach({file("old.doc")}, via);
        EXPECT_EQ(taken.reports.back(), Refused("doc", std::string(via)));
    }
    EXPECT_EQ(*taken.refusal, "dorediz can't read old.doc yet: save it as a PDF and attach that.");
}

TEST(ComposerAttachments, HostileListsAreTakenInWhole) {
    // 500 pasted files, half of them twice: one pass, each kept once, in order.
    Taken many;
    std::vector<QUrl> urls;
    for (int i = 0; i < 500; ++i) {
        urls.push_back(file(QString("part-%1.txt").arg(i % 250)));
    }
    many.attach(urls, ComposerAttachments::paste);
    ASSERT_EQ(many.files.size(), 250u);
    EXPECT_EQ(many.files.back(), file("part-249.txt"));

    // A folder has no extension and is refused like any other unreadable file; a name whose
    // bytes are not UTF-8 still arrives as the file it names.
    Taken odd;
    const QString latin = QFile::decodeName(QByteArray("/tmp/r\xe9sum\xe9.pdf"));
    odd.attach({QUrl::fromLocalFile("/home/ada/Pictures"), QUrl::fromLocalFile(latin)}, ComposerAttachments::drop);
    EXPECT_EQ(odd.reports, (std::vector<Refused>{{"none", "drop"}}));
    ASSERT_EQ(odd.files.size(), 1u);
    EXPECT_EQ(odd.files[0].toLocalFile(), latin);
}

TEST(ComposerAttachments, ThePickerOffersTheReadableKindsWithStandInsForUnknownOnes) {
    const QString markdown = "text/markdown";
    const QString pptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    const QStringList leading = {"image/png",       "image/jpeg", "image/gif", "image/webp",       "image/svg+xml",
                                 "application/pdf", "text/plain", "text/csv",  "application/json", "text/html"};

    const auto everything = ComposerAttachments::pickerRequest([](const QString&) { return true; });
    EXPECT_TRUE(everything.multiple);
    EXPECT_EQ(everything.mimeTypes, leading + (QStringList{markdown, pptx}));
    EXPECT_TRUE(everything.fallbackPatterns.isEmpty());

    // Without Markdown in the MIME database plain text stands in and its files stay in view;
    // without PowerPoint it is left out.
    const auto sparse = ComposerAttachments::pickerRequest(
        [&](const QString& name) { return name != markdown && name != pptx; });
    EXPECT_EQ(sparse.mimeTypes, leading);
    EXPECT_EQ(sparse.fallbackPatterns, (QStringList{"*.md", "*.markdown"}));
    EXPECT_TRUE(views::FilePicker::nameFilters(sparse).front().contains("*.md"))
        << "a Markdown file can be picked";
}

}  // namespace
}  // namespace dorediz::conversation
