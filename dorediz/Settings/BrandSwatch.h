#pragma once

#include <QColor>
#include <QWidget>

#include <optional>
#include <string>

namespace dorediz::settings {

// An 18 × 18 dot of a CSS colour outlined by a 1-px hairline; a value that is not a readable
// colour leaves only the outline, in the muted grey.
class BrandSwatch final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int side = 18;

    explicit BrandSwatch(std::string css, QWidget* parent = nullptr);

    const std::string& css() const { return css_; }
    // The fill; none when the value is not a colour.
    const std::optional<QColor>& colour() const { return colour_; }
    QColor outline() const;
    static std::optional<QColor> parsed(const std::string& css);

    QSize sizeHint() const override { return {side, side}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string css_;
    std::optional<QColor> colour_;
    bool contrast_;
};

}  // namespace dorediz::settings
