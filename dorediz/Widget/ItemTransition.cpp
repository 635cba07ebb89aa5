/*
 * Fades a widget in while sliding it to the place it already has. appear() reads that place first,
 * shifts the widget by offset() and lets one animation drive both opacity and position, so the
 * caller has to position the item beforehand.
 */
#include "dorediz/Widget/ItemTransition.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Motion.h"

namespace dorediz::widget {

QPoint ItemTransition::offset(Edge edge, bool reduceMotion) {
    if (reduceMotion) {
        return {};
    }
    return edge == Edge::trailing ? QPoint(distance, 0) : QPoint(0, distance);
}

QVariantAnimation* ItemTransition::appear(QWidget* item, Edge edge) {
    const QPoint rest = item->pos();
    const QPoint from = offset(edge, views::Accessibility::shared().reduceMotion());
    auto* effect = new QGraphicsOpacityEffect(item);
    effect->setOpacity(0);
    item->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(item);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(views::Motion::easeOut());
    QObject::connect(animation, &QVariantAnimation::valueChanged, item, [item, effect, rest, from](const QVariant& v) {
        const double progress = v.toDouble();
        effect->setOpacity(progress);
        // From the trailing edge, progress 0.25 leaves 12 * 0.75 = 9 px to go.
        item->move(rest + from * (1 - progress));
    });
    // Clearing the effect also deletes it, and the item paints directly again.
    QObject::connect(animation, &QVariantAnimation::finished, item, [item] { item->setGraphicsEffect(nullptr); });
    item->move(rest + from);
    // The fade plays even under reduce motion; only the move is left out.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Valid only until the fade ends, as the animation then deletes itself.
    return animation;
}

}  // namespace dorediz::widget
