/*
 * Builds the application's style sheet once, during static initialisation, from a template whose
 * colour names are swapped for the palette values in the header. The result is the global STYLE,
 * so a palette change reaches each rule that names the colour. The header's extern declaration
 * also matters here: without it the const STYLE would be local to this file and the linker would
 * not find it.
 */
#include "presentation/style.h"

namespace {

// Order matters: of two equal-weight rules the later one wins (a pressed button
// under the mouse must show the pressed colour).
QString assemble_style()
{
    // A name in braces is swapped below: "{ background: {BLUE}; }" becomes "{ background: #2d6eaa;
    // }". A new name needs its own replace(), or it stays in the sheet as invalid syntax. An #id
    // selector outweighs a state, so each #id button has its own :hover rule.
    QString sheet = QStringLiteral(R"(
QMainWindow, QDialog, QWidget { background: {LIGHT_BG}; color: #222; }
QTabWidget::pane { border: 1px solid #c8d6e5; background: white; border-radius: 4px; }
QTabBar::tab { background: #dce8f5; color: #333; padding: 8px 18px; border-radius: 4px 4px 0 0; margin-right: 2px; }
QTabBar::tab:selected { background: {BLUE}; color: white; }
QPushButton { background: {BLUE}; color: white; border: none; padding: 7px 18px; border-radius: 5px; font-weight: bold; }
QPushButton:hover { background: {BLUE_DARK}; }
QPushButton:pressed { background: #0f3358; }
QPushButton:disabled { background: #aabdd4; color: #ddd; }
QPushButton#danger { background: #c0392b; color: white; }
QPushButton#danger:hover { background: #a93226; }
QPushButton#success { background: #27ae60; color: white; }
QPushButton#success:hover { background: #1e8449; }
QPushButton#secondary { background: #6c8eaf; color: white; }
QPushButton#secondary:hover { background: #526a87; }
QLineEdit, QComboBox, QDateTimeEdit, QDoubleSpinBox, QSpinBox { border: 1px solid #b0c4d8; border-radius: 4px; padding: 5px 8px; background: white; color: #222; }
QLineEdit:focus, QComboBox:focus { border-color: {BLUE}; }
QComboBox QAbstractItemView { background: white; color: #222; selection-background-color: {ACCENT}; selection-color: #1a4a7a; }
QTableWidget { border: 1px solid #c8d6e5; gridline-color: #e0e8f0; background: white; color: #222; }
QTableWidget::item { color: #222; }
QTableWidget::item:selected { background: {ACCENT}; color: #1a4a7a; }
QHeaderView::section { background: {BLUE}; color: white; padding: 6px; border: none; font-weight: bold; }
QGroupBox { border: 1px solid #c8d6e5; border-radius: 6px; margin-top: 10px; padding-top: 8px; color: #222; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; color: {BLUE}; font-weight: bold; }
QLabel { color: #222; }
QLabel#header { font-size: 18px; font-weight: bold; color: {BLUE_DARK}; }
QLabel#hint { color: #666; font-size: 11px; }
QStatusBar { background: {BLUE_DARK}; color: white; padding: 2px 8px; }
QDialogButtonBox QPushButton { min-width: 80px; }
QListWidget { background: white; color: #222; border: 1px solid #b0c4d8; border-radius: 4px; }
QListWidget::item:selected { background: {ACCENT}; color: #1a4a7a; }
)");
    // The closing brace keeps {BLUE} from matching inside {BLUE_DARK}.
    sheet.replace(QLatin1StringView("{BLUE}"), BLUE);
    // No palette value contains a brace, so these calls may run in any order.
    sheet.replace(QLatin1StringView("{BLUE_DARK}"), BLUE_DARK);
    sheet.replace(QLatin1StringView("{LIGHT_BG}"), LIGHT_BG);
    sheet.replace(QLatin1StringView("{ACCENT}"), ACCENT);
    return sheet;
}

}  // namespace

// Built before main(); a static initialiser in another source file may run earlier and must not
// read it.
const QString STYLE = assemble_style();
