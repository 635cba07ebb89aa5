#include "dorediz/Stage/Views/SelectionStageInput.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::overlayview {

namespace {

model::CanvasPoint canvas(QPointF at) {
    return model::CanvasPoint{at.x(), at.y()};
}

}  // namespace

std::optional<std::string> SelectionStageInput::cue(QPointF at) {
    model::StageSelection* selection = live();
    return selection ? selection->cue(canvas(at)) : std::nullopt;
}

void SelectionStageInput::stageClicked(std::optional<QPointF> at) {
    if (model::StageSelection* selection = live()) {
        selection->stageClicked(at ? std::optional<model::CanvasPoint>(canvas(*at)) : std::nullopt);
    }
}

std::unique_ptr<QMenu> SelectionStageInput::stageMenu(QPointF at) {
    model::StageSelection* selection = live();
    const std::optional<std::vector<model::ActionMenuItem>> items =
        selection ? selection->stageMenu(canvas(at)) : std::nullopt;
    return items ? menu(*items) : nullptr;
}

void SelectionStageInput::stageDragging(bool dragging) {
    if (model::StageSelection* selection = live()) {
        selection->stageDragging(dragging);
    }
}

std::unique_ptr<QMenu> SelectionStageInput::menu(const std::vector<model::ActionMenuItem>& items) {
    auto shown = std::make_unique<QMenu>();
    for (const model::ActionMenuItem& item : items) {
        if (item.separator) {
            shown->addSeparator();
            continue;
        }
        QAction* action = shown->addAction(QString::fromStdString(item.title));
        if (!item.symbol.empty()) {
            action->setIcon(views::Symbols::icon(item.symbol, 16, views::Theme::ink()));
        }
        if (!item.shortcut.empty()) {
            action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
        }
        action->setEnabled(item.enabled);
        if (item.run) {
            QObject::connect(action, &QAction::triggered, shown.get(), [run = item.run] { run(); });
        }
        if (item.subtitle) {
            shown->addAction(QString::fromStdString(*item.subtitle))->setEnabled(false);
        }
    }
    return shown;
}

}  // namespace dorediz::overlayview
