#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QVariantAnimation;
class QVBoxLayout;

namespace dorediz::views {

// Staged work in progress: the lines up to the current one, those before it ticked and the
// current one with a thinking dot. A line that comes in fades in from the top over 0.2 s.
class ReadingLines final : public QWidget {
  public:
    struct Row {
        QString text;
        bool done = false;
        bool operator==(const Row&) const = default;
    };
    // The rows shown for `current`: up to its first match, or the first line alone when it
    // matches none.
    static std::vector<Row> rowsFor(const std::vector<std::string>& lines, const std::string& current);
    static constexpr int fadeMs = 200;

    ReadingLines(std::vector<std::string> lines, const std::string& current, QWidget* parent = nullptr);
    void setCurrent(const std::string& current);
    const std::vector<Row>& rows() const { return rows_; }
    // The row widgets, top to bottom.
    std::vector<QWidget*> rowViews() const;
    // A row's fade-in, which runs while the row comes in; none for a row that stands.
    QVariantAnimation* appearing(std::size_t row) const;
    // How far a row has come in: 0 at its start, 1 in place.
    double shown(std::size_t row) const;

  private:
    void rebuild();

    std::vector<std::string> lines_;
    std::string current_;
    std::vector<Row> rows_;
    QVBoxLayout* column_;
};

}  // namespace dorediz::views
