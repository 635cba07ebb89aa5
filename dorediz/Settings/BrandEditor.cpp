/*
 * Shows one row in two forms: an address field with an import button while there is no brand, or a
 * summary of the brand's color and fonts with a remove button. The brand is read from the agent's
 * theme CSS, and showBrand() remakes the row when those values change. Import and remove only ask
 * the agent; the row waits for the CSS to follow. The typed address is kept in site_, outside the
 * row, and updateImport() weighs it against the agent's state to enable the button.
 */
#include "dorediz/Settings/BrandEditor.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/BrandSwatch.h"
#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

using views::Theme;

namespace {

// `blanks` is a set of characters, not a sequence. The result points into `text` and must not
// outlive it. Past the first check some other character exists, so find_last_not_of() always finds
// one.
std::string_view trimmedOf(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// One line, cut with an ellipsis where it would pass `width` at `pixelSize`.
QString oneLine(const std::string& text, int pixelSize, int width) {
    QString line = QString::fromUtf8(text);
    // Line breaks become spaces first, so that the cut is measured on a single line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QFontMetrics(views::Fonts::system(pixelSize)).elidedText(line, Qt::ElideRight, width);
}

// None means the token is absent; a token that is present but empty comes back as an empty string.
std::optional<std::string> value(const std::map<std::string, std::string>& brand, const char* token) {
    const auto found = brand.find(token);
    return found == brand.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace

// Walks a CSS font list piece by piece and returns the first that is not empty once blanks and
// quotes are off. For `"", 'Inter', serif` the first piece trims to nothing and is skipped, and
// the second gives Inter. A list of only blanks and commas gives none.
std::optional<std::string> BrandEditor::firstFamily(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string_view rest = *value;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trimmedOf(rest.substr(0, comma), " \"'");
        if (!piece.empty()) {
            return std::string(piece);
        }
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        // Also fine when the comma was the last character: the rest is then empty and the next
        // round ends the loop.
        rest = rest.substr(comma + 1);
    }
}

// Body Inter and display Lora give "Inter, titles in Lora"; Lora as display alone gives "Titles in
// Lora".
std::optional<std::string> BrandEditor::fonts(const std::map<std::string, std::string>& brand) {
    const std::optional<std::string> body = firstFamily(value(brand, "--brand-font"));
    const std::optional<std::string> display = firstFamily(value(brand, "--brand-font-display"));
    if (body && display) {
        return *body + ", titles in " + *display;
    }
    if (body) {
        return body;
    }
    if (display) {
        return "Titles in " + *display;
    }
    return std::nullopt;
}

BrandEditor::BrandEditor(model::AppModel& model, session::AgentSession& agent, QWidget* parent)
    : QWidget(parent), model_(model), agent_(agent) {
    setObjectName("brandEditor");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    subscriptions_.push_back(agent_.published.themeCSS.subscribe(
        [this](const std::string& css) { showBrand(agent::Workspace::brand(css)); }));
    // The chat agent's turns and the file reads move these; each is looked at once they settle.
    auto later = model::DeliveryOptions{.nextTurn = true};
    subscriptions_.push_back(agent_.published.readingFiles.subscribe([this](const int&) { updateImport(); }, later));
    subscriptions_.push_back(
        agent_.published.entries.subscribe([this](const auto&) { updateImport(); }, later));
    subscriptions_.push_back(agent_.published.pending.subscribe([this](const auto&) { updateImport(); }, later));
    subscriptions_.push_back(agent_.published.turnError.subscribe([this](const auto&) { updateImport(); }, later));
    subscriptions_.push_back(agent_.published.status.subscribe([this](const auto&) { updateImport(); }, later));
}

BrandEditor::~BrandEditor() {
    // Dropped before the other members are destroyed, since the callbacks capture this editor and
    // use them.
    subscriptions_.clear();
}

void BrandEditor::setSite(const QString& site) {
    site_ = site;
    // While the user types, the field already holds this text; setting it again would throw the
    // cursor to the end.
    if (field_ && field_->text() != site) {
        field_->setText(site);
    }
    updateImport();
}

bool BrandEditor::canImport() const {
    // The session trims the address the same way before it sends.
    return !text::trimmed(site_.toStdString()).empty() && !agent_.isBusy() &&
           agent_.published.readingFiles() <= 0;
}

void BrandEditor::importBrand() {
    // Return in the field comes here too, even while the button is disabled, so the check is
    // repeated.
    if (!canImport()) {
        return;
    }
    agent_.importBrand(site_.toStdString());
    // Cleared only after the agent has been given the address; this empties the field and disables
    // the button as well.
    setSite(QString());
    model_.show(model::AppPage::studio);
}

void BrandEditor::showBrand(const std::map<std::string, std::string>& brand) {
    // brand_ starts out empty, so without shown_ a first empty brand would look unchanged and no
    // row would be made. Later, CSS that leaves the brand's values alone keeps the row, and with
    // it the field's focus and cursor.
    if (shown_ && brand == brand_) {
        return;
    }
    shown_ = true;
    brand_ = brand;
    if (row_) {
        row_->hide();
        // Deleted later because the change may arrive while a click on this row's own button is
        // still being handled.
        row_->deleteLater();
    }
    // Each form sets only its own controls, so those of the other stay null and updateImport() has
    // to check.
    field_ = nullptr;
    import_ = nullptr;
    remove_ = nullptr;
    swatch_ = nullptr;

    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    if (brand_.empty()) {
        controls->setSpacing(8);
        const bool contrast = SettingsColors::increaseContrast();
        // Filled from site_, so a half typed address survives the row being remade.
        field_ = new QLineEdit(site_);
        field_->setObjectName("brandSite");
        field_->setPlaceholderText("yourcompany.com");
        field_->setFixedWidth(fieldWidth);
        field_->setFont(views::Fonts::system(12));
        field_->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                      " border-radius: 6px; padding: 3px 6px; }")
                                  .arg(SettingsColors::css(Theme::well()),
                                       SettingsColors::css(Theme::ink()),
                                       SettingsColors::css(SettingsColors::hairline(contrast))));
        // textEdited comes from the user's edits only, so the setText() in setSite() does not lead
        // back here.
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { setSite(text); });
        connect(field_, &QLineEdit::returnPressed, this, [this] { importBrand(); });
        import_ = settingsButton("Import brand");
        connect(import_, &QPushButton::clicked, this, [this] { importBrand(); });
        controls->addWidget(field_, 0, Qt::AlignVCenter);
        controls->addWidget(import_, 0, Qt::AlignVCenter);
        row_ = new SettingsRow("Your website", QString("No brand yet: every look in its own colors."), trailing);
    } else {
        controls->setSpacing(12);
        const std::optional<std::string> accent = value(brand_, "--brand-accent");
        if (accent) {
            swatch_ = new BrandSwatch(*accent);
            controls->addWidget(swatch_, 0, Qt::AlignVCenter);
        }
        remove_ = settingsButton("Remove brand");
        connect(remove_, &QPushButton::clicked, this, [this] { agent_.removeBrand(); });
        controls->addWidget(remove_, 0, Qt::AlignVCenter);
        const std::optional<std::string> summary = fonts(brand_);
        const std::optional<QString> detail =
            accent ? std::optional<QString>(oneLine(*accent, 12, lineWidth)) : std::nullopt;
        // The fonts take the title when there are any, otherwise it is "Your color"; the accent's
        // own text goes below, or nothing when the brand has no accent.
        row_ = new SettingsRow(summary ? oneLine(*summary, 13, lineWidth) : QString("Your color"), detail, trailing);
    }
    column_->addWidget(row_);
    // A new button starts enabled, so its state is worked out at once instead of at the agent's
    // next change.
    updateImport();
}

void BrandEditor::updateImport() {
    if (import_) {
        import_->setEnabled(canImport());
    }
}

}  // namespace dorediz::settings
