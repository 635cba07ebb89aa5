#include "dorediz/Stage/Views/SelectedCueView.h"

#include <QHBoxLayout>
#include <QLabel>

#include "dorediz/Stage/Views/StageToolbar.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::stage {

SelectedCueView::SelectedCueView(model::StageAgent& agent, QWidget* parent)
    : QWidget(parent),
      agent_(agent),
      label_(new QLabel(this)),
      clear_(new StageToolbarButton("", "xmark", "Clear cue selection", this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_->setFont(views::Fonts::system(12));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(false);
    // One line however long the name: the label may shrink below its text.
    label_->setMinimumWidth(1);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    row->addWidget(clear_, 0, Qt::AlignVCenter);
    clear_->setAccessibleName("Clear cue selection");
    connect(clear_, &QAbstractButton::clicked, this, [this] { agent_.selectCue(std::nullopt); });
    setAccessibleName("Selected cue");
    const auto redraw = [this](const auto&) { refresh(); };
    subscriptions_.push_back(agent.cues().subscribe(redraw));
    subscriptions_.push_back(agent.selectedCueID().subscribe(redraw));
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { refresh(); });
}

void SelectedCueView::refresh() {
    const std::optional<std::string>& id = agent_.selectedCueID()();
    const agent::CueRecord* found = nullptr;
    if (id) {
        for (const agent::CueRecord& cue : agent_.cues()()) {
            if (cue.id == *id) {
                found = &cue;
                break;
            }
        }
    }
    if (!found) {
        hide();
        return;
    }
    const QString name = QString::fromStdString(found->name);
    label_->setText("Selected cue: " + name);
    label_->setToolTip(name);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, views::Theme::shade(views::Theme::Shade::softGrey));
    label_->setPalette(palette);
    setAccessibleDescription("Selected cue: " + name);
    show();
}

}  // namespace dorediz::stage
