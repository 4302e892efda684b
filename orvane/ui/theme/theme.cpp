/*
 * Supplies the look of the interface at two levels: a palette and a general style sheet for the
 * whole widget set, and small per-widget sheets looked up by role. Control for a single widget
 * runs through apply(), which fetches the role's text from style(), asks _is_named() whether that
 * text holds a place for an object name, fills it in and sets the result on the widget. Nothing is
 * stored between calls, so a role can be applied again or swapped for another at will. The one
 * order that matters is that a widget needs its object name before a role with a placeholder is
 * applied.
 */
#include "orvane/ui/theme/theme.h"

#include <QColor>
#include <QWidget>

namespace orvane {

// Sets the colours that widgets fall back on where no style sheet rule gives one. The general
// calls of setColor() without a group fill the active, inactive and disabled groups alike, so the
// disabled greys have to be written last. Placed earlier they would be overwritten with black.
QPalette light_palette() {
    QPalette p;
    // The same value is written out again in style_sheet() for push buttons, the selected tab,
    // tool bars and status bars, and in the StatementStepBand role. A new face colour has to be
    // changed in all of these, or those parts stand out from the window behind them.
    const QColor face("#ECE9D8");
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Button, face);
    // Foreground roles are fixed to black rather than left to the default palette, because the
    // backgrounds here are fixed too. Under a dark desktop scheme the default text could be light,
    // and would then sit on a light face.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        p.setColor(role, QColor("#000000"));
    p.setColor(QPalette::Base, QColor("#ffffff"));
    p.setColor(QPalette::AlternateBase, QColor("#F4F2EA"));
    p.setColor(QPalette::ToolTipBase, QColor("#FFFFE1"));
    p.setColor(QPalette::PlaceholderText, QColor("#808080"));
    // This pair marks selected rows and text. style_sheet() repeats both colours for the
    // highlighted row of a combo box, so the two places have to change together.
    p.setColor(QPalette::Highlight, QColor("#316AC5"));
    p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    // Only the disabled group is touched here. The disabled rule for push buttons in style_sheet()
    // changes the border alone, so the grey caption of a disabled button comes from this
    // ButtonText entry. A role that sets its own text colour overrides it and needs its own
    // disabled rule if the button is to look dimmed.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor("#808080"));
    return p;
}

// Builds the general sheet as one literal of rules, one to a line. A type selector also matches
// subclasses, so the QTableView rules reach QTableWidget too, while the title band rule needs a
// QLabel whose object name is TitleBand. A sheet set on a widget itself beats this one wherever
// both give the same property, whatever the selectors. Properties the widget's sheet leaves out
// still come from here, which is why several roles in style() reset padding or min-height
// explicitly.
QString style_sheet() {
    // Order counts between rules of equal weight. A line edit inside a combo box inside a table
    // matches both "QTableView QLineEdit" and "QComboBox QLineEdit"; each has two type names, so
    // the later one wins and the field stays white instead of the yellow of a cell editor. Sizes
    // add up from the content outwards: a push button is at least 18 + 2*2 padding + 2*1 border =
    // 24 pixels high. The spin arrows are loaded from the Qt resources, so both paths have to
    // match the compiled resource names.
    return QStringLiteral(
        "QPushButton { background: #ECE9D8; border: 1px solid #7A7A66; border-radius: 0; padding: 2px 10px; min-height: 18px; }\n"
        "QPushButton:hover { background: #F4F2E4; }\n"
        "QPushButton:pressed { background: #DCD8C8; border: 1px solid #404040; }\n"
        "QPushButton:disabled { border: 1px solid #B0B0A0; }\n"
        "QComboBox, QLineEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox { border: 1px solid #7F9DB9; border-radius: 0; padding: 1px 4px; background: white; }\n"
        "QTableWidget, QTableView { gridline-color: #C8BCA8; background: white; }\n"
        "QTableView::item { padding: 0 2px; }\n"
        "QTableView QLineEdit { background: #FFFFC8; }\n"
        "QComboBox QLineEdit { background: white; }\n"
        // The list of a combo draws its rows with the combo's own rule above
        // (white, bordered): without this the highlighted row is blank.
        "QComboBox::item:selected { background: #316AC5; color: #ffffff; }\n"
        "QHeaderView::section { background: #E9E4D4; border: 1px solid #B0A490; padding: 2px 4px; font-weight: bold; }\n"
        "QLabel#TitleBand { background: #C8875F; color: #231000; border: 1px solid #8F5B3B; padding: 3px 10px; font-size: 14px; font-weight: bold; }\n"
        "QTabWidget::pane { border: 1px solid #808070; }\n"
        "QTabBar::tab { background: #DCD8C8; border: 1px solid #808070; border-bottom: none; padding: 3px 14px; margin-right: 1px; }\n"
        "QTabBar::tab:selected { background: #ECE9D8; font-weight: bold; }\n"
        "QGroupBox { border: 1px solid #A0A090; border-radius: 0; margin-top: 8px; }\n"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 3px; }\n"
        "QToolBar { background: #ECE9D8; border-bottom: 1px solid #A0A090; spacing: 2px; }\n"
        "QStatusBar { background: #ECE9D8; border-top: 1px solid #A0A090; }\n"
        "QScrollBar:vertical { width: 14px; }\n"
        "QScrollBar:horizontal { height: 14px; }\n"
        // A bordered spin box loses the base style's arrows: its buttons are
        // drawn here.
        "QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { subcontrol-origin: border; width: 16px; border-left: 1px solid #7F9DB9; background: #ECE9D8; }\n"
        "QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; }\n"
        "QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; }\n"
        "QSpinBox::up-button:pressed, QSpinBox::down-button:pressed, QDoubleSpinBox::up-button:pressed, QDoubleSpinBox::down-button:pressed { background: #DCD8C8; }\n"
        "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/orvane/theme/spin_up.xpm); width: 7px; height: 4px; }\n"
        "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/orvane/theme/spin_down.xpm); width: 7px; height: 4px; }\n");
}


namespace theme {

namespace {

// Tells which roles have a sheet with "%1" in place of the object name. The list is kept by hand
// and has to agree with style(). A role with the placeholder but missing here would keep a literal
// "#%1", which is no valid selector, so its rule would not take effect. A role listed here without
// the placeholder would make QString::arg() log a warning about a missing argument and return the
// text as it was.
bool _is_named(Role role) {
    switch (role) {
    case Role::AddTile:
    case Role::AggregatePanel:
    case Role::BottomBar:
    case Role::CloseBar:
    case Role::ColumnTab:
    case Role::CompoundRuleBox:
    case Role::CompoundRuleHead:
    case Role::DarkTitleBar:
    case Role::EditPanel:
    case Role::FaqCard:
    case Role::Footer:
    case Role::LeftPane:
    case Role::NameBar:
    case Role::OptionsStrip:
    case Role::PalePanel:
    case Role::PreviewBar:
    case Role::PreviewBox:
    case Role::RuleForm:
    case Role::SheetFrame:
    case Role::StartDrop:
    case Role::StepCard:
    case Role::SummaryBar:
    case Role::SummaryHead:
    case Role::TestBar:
    case Role::Tile:
    case Role::ToolStrip:
    case Role::TotalsBar:
    case Role::TypePage:
    case Role::WhitePanel:
    case Role::WizardButtonBar:
    case Role::WizardNavBar:
    case Role::WizardPanel:
    case Role::WizardPanelBar:
    case Role::WizardPeriodBox:
    case Role::WizardStepBar:
    case Role::WizardStepIndicator:
        return true;
    // A newly added role lands here without a compiler warning, so one whose sheet uses the
    // placeholder has to be added above by hand.
    default:
        return false;
    }
}

}  // namespace

// Returns the raw sheet of a role, with "%1" still in it for the roles listed in _is_named(), so
// those are of use only after the name is filled in, as apply() does. Sheets come in two forms.
// Bare declarations apply to the widget and also cascade to its children. Rules with selectors
// reach only what they match and can carry states such as :hover or :disabled. One sheet has to
// keep to one form, since bare declarations beside a braced rule don't parse. There is no default
// case, so that compilers which check enum switches can report a role left out.
QString style(Role role) {
    switch (role) {
    case Role::AccentButton:
        return QStringLiteral("QPushButton { padding: 4px 14px; border: 1px solid #185FA5; border-radius: 3px; background: #E6F1FB; color: #185FA5; font-weight: bold; }");
    case Role::AccentText:
        return QStringLiteral("color:#0A246A;");
    // Made to sit directly to the right of a field with AccountSearchEdit. Only the right corners
    // are rounded here and only the left ones there, and the field has no right border, so this
    // button's left border serves as the single line between them.
    case Role::AccountSearchButton:
        return QStringLiteral("QPushButton { border: 1px solid #CCC; border-top-right-radius: 3px; border-bottom-right-radius: 3px; background: #F0F0F0; font-size: 9px; color: #555; padding: 0px; }"
                              "QPushButton:hover { background: #E0E0E0; }"
                              "QPushButton:pressed { background: #D0D0D0; }");
    // The focus rule changes just the border colour. Width and style still come from the first
    // rule, so the three drawn sides turn blue and the text does not move. The right side stays
    // open for the button next to it.
    case Role::AccountSearchEdit:
        return QStringLiteral("QLineEdit { border: 1px solid #CCC; border-right: none; border-top-left-radius: 3px; border-bottom-left-radius: 3px; padding: 2px 6px; font-size: 12px; }"
                              "QLineEdit:focus { border-color: #185FA5; }");
    case Role::AddCompoundRule:
        return QStringLiteral("QPushButton { border: 1px dashed #888; border-radius: 4px; padding: 6px; background: white; color: #185FA5; }"
                              "QPushButton:hover { background: #F2F7FC; }");
    case Role::AddRowButton:
        return QStringLiteral("QPushButton { font-size: 13px; font-weight: bold; padding: 5px 18px; background: #E8F5E0; border: 1px solid #3A7A1F; border-radius: 5px; color: #2A5A12; }");
    // A sheet with a placeholder: for a widget named "add" the selector becomes "#add". The dashed
    // frame then belongs to that one widget, whereas bare declarations would draw it around each
    // child as well.
    case Role::AddTile:
        return QStringLiteral("#%1 { border:2px dashed #b9c2d0; border-radius:0; background:#fbfcfe; }");
    case Role::AddTileLabel:
        return QStringLiteral("color:#0A246A; font-size:16px; font-weight:bold; border:none;");
    case Role::AggregatePanel:
        return QStringLiteral("#%1 { background: #F0FBF0; border: 1px solid #A8D8A8; border-radius: 4px; }");
    case Role::AssignedNote:
        return QStringLiteral("font-size: 11px; color: #2A7A2A; font-weight: bold;");
    case Role::AssignedStatus:
        return QStringLiteral("color: #1A7A2A; font-weight: bold;");
    case Role::AssignedText:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #2A7A2A;");
    // BalanceEven, BalanceNg, BalanceOff, BalanceOk and BalanceText share the 11px bold font and
    // differ only in colour, with BalanceText giving none. A label can therefore be switched among
    // them without its text changing width. BalanceLine stands apart: it sets padding and square
    // corners, but no font or colour.
    case Role::BalanceEven:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #2D7D1A;");
    case Role::BalanceLine:
        return QStringLiteral("padding:4px; border-radius:0;");
    case Role::BalanceNg:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #C0392B;");
    case Role::BalanceOff:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #CC3300;");
    case Role::BalanceOk:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #2A7A2A;");
    case Role::BalanceText:
        return QStringLiteral("font-size: 11px; font-weight: bold;");
    // A bare background, so child widgets take it over too unless their own sheet gives another.
    // BlueHeaderNote and BlueHeaderTitle set light text without a background and depend on such a
    // dark parent to be readable.
    case Role::BlueHeader:
        return QStringLiteral("background:#3A6EA5;");
    case Role::BlueHeaderNote:
        return QStringLiteral("color:#C8D8F8;font-size:11px;");
    case Role::BlueHeaderTitle:
        return QStringLiteral("color:white;font-size:14px;font-weight:bold;");
    // The QFrame selector also matches QLabel, which derives from QFrame, so labels inside the bar
    // get the same fill. GreyTitleBar works in the same way, while DarkTitleBar names one object
    // and leaves its children alone.
    case Role::BlueTitleBar:
        return QStringLiteral("QFrame { background: #3A6EA5; }");
    case Role::Bold:
        return QStringLiteral("font-weight:bold;");
    case Role::BoldSmall:
        return QStringLiteral("font-weight: bold; font-size: 12px;");
    case Role::BottomBar:
        return QStringLiteral("#%1 { background: #F5F5F5; border-top: 1px solid #CCCCCC; }");
    case Role::ChoiceDescription:
        return QStringLiteral("color: #555; margin-left: 24px; margin-bottom: 6px;");
    case Role::ChoiceTitle:
        return QStringLiteral("font-weight: bold; font-size: 14px;");
    case Role::ClearButton:
        return QStringLiteral("QPushButton { padding: 3px 8px; }");
    case Role::CloseBar:
        return QStringLiteral("#%1 { background: #F5F5F5; border-top: 1px solid #DDDDDD; }");
    case Role::ColumnTab:
        return QStringLiteral("#%1 { background: white; color: #1A1A1A; }");
    case Role::CompactCombo:
        return QStringLiteral("QComboBox { font-size: 11px; padding: 0px 2px; }");
    case Role::CompoundRuleBox:
        return QStringLiteral("#%1 { border: 1px solid #C4C4C4; border-radius: 5px; background: #FAFAFA; margin: 0px; }");
    case Role::CompoundRuleButton:
        return QStringLiteral("QPushButton { padding: 2px 10px; font-size: 12px; }");
    case Role::CompoundRuleDelete:
        return QStringLiteral("QPushButton { color: #A32D2D; padding: 2px 8px; }");
    case Role::CompoundRuleHead:
        return QStringLiteral("#%1 { background: #EEEEEE; border: 1px solid #D0D0D0; border-radius: 3px; }");
    // In the header rule "border: none" has to come before the right and bottom borders, since the
    // shorthand resets all four sides and would erase them if it came last. With only those two
    // sides drawn, neighbouring sections share one line instead of showing a double one. The
    // selection text colour is set because the palette's white would be hard to read on the pale
    // blue.
    case Role::CompoundRuleTable:
        return QStringLiteral("QTableWidget { border: 1px solid #D0D0D0; background: white; selection-background-color: #D8E8F8; selection-color: #1A1A1A; font-size: 12px; }"
                              "QHeaderView::section { background: #E4E4E4; font-weight: bold; font-size: 11px; border: none; border-right: 1px solid #D0D0D0; border-bottom: 1px solid #D0D0D0; padding: 0px 4px; }");
    case Role::ConfirmButton:
        return QStringLiteral("font-weight: bold; font-size: 13px; color: #1A3A00; background: #EAF3DE; border: 1px solid #3B6D11; padding: 4px 12px;");
    case Role::ConfirmButtonLarge:
        return QStringLiteral("background: #EAF3DE; border: 1px solid #3B6D11; color: black; padding: 5px 24px; border-radius: 3px; font-weight: bold; font-size: 13px;");
    // Differs from ConfirmButton only in its side padding, 10 instead of 12 pixels, so the same
    // caption gives a button 4 pixels narrower. A change of colour belongs in both.
    case Role::ConfirmButtonNarrow:
        return QStringLiteral("font-weight: bold; font-size: 13px; color: #1A3A00; background: #EAF3DE; border: 1px solid #3B6D11; padding: 4px 10px;");
    case Role::CountNote:
        return QStringLiteral("font-size: 11px; color: #999;");
    case Role::CountText:
        return QStringLiteral("font-size: 12px; color: #333;");
    case Role::CreditTotal:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #5A1A6A;");
    // The hover and disabled rules have equal weight, so where both states hold the later one
    // wins. Keeping :disabled last makes a disabled button stay grey under the pointer.
    case Role::DangerButton:
        return QStringLiteral("QPushButton { color: white; font-size: 12px; background: #E05050; padding: 3px 12px; border-radius: 3px; }"
                              "QPushButton:hover { background: #C84040; }"
                              "QPushButton:disabled { color: #888; background: #CCC; }");
    case Role::DarkTitleBar:
        return QStringLiteral("#%1 { background: #3A3A4A; }");
    case Role::DataGrid:
        return QStringLiteral("QTableView { font-size: 12px; gridline-color: #E8E8E8; }"
                              "QTableView::item { padding: 2px 6px; }"
                              "QHeaderView::section { background: #F0F0F0; border: 1px solid #DDDDDD; padding: 3px 6px; font-size: 11px; font-weight: bold; }");
    case Role::DataTable:
        return QStringLiteral("QTableWidget { font-size: 11px; background: white; }"
                              " QHeaderView::section { min-height: 38px; }"
                              " QHeaderView::section:hover { background: #C8D8F8; }");
    case Role::DateEdit:
        return QStringLiteral("QDateEdit { border: 1px solid #CCC; border-radius: 3px; padding: 2px 6px; font-size: 12px; }");
    // The same look as DateEdit, written as bare declarations. It therefore fits a widget of
    // another type, but it also cascades to child widgets, which DateEdit's QDateEdit selector
    // prevents for children of other types.
    case Role::DateField:
        return QStringLiteral("font-size: 12px; border: 1px solid #CCC; border-radius: 3px; padding: 2px 6px;");
    case Role::DetailsToggle:
        return QStringLiteral("QPushButton { text-align: left; font-size: 11px; color: #555; background: transparent; border: none; padding: 2px 0; }"
                              " QPushButton:hover { color: #0C447C; }");
    case Role::DialogNote:
        return QStringLiteral("color:#777; font-size:11px;");
    case Role::DialogText:
        return QStringLiteral("font-size: 12px; color: #333; padding: 4px;");
    case Role::Divider:
        return QStringLiteral("color:#e0e0e0; background:#e0e0e0;");
    case Role::DropHint:
        return QStringLiteral("font-size: 12px; color: #5577AA; border: none; background: transparent;");
    // DropHover, DropIdle and DropLoaded have the object name "drop" written into the selector, so
    // they stay out of _is_named() and have no effect on a frame named otherwise. All three keep a
    // 2px border and the same radius. Changing the state swaps colour and line style without
    // shifting the contents.
    case Role::DropHover:
        return QStringLiteral("QFrame#drop{border:2px dashed #4A90D9;background:#E6F1FB;border-radius:6px;}");
    case Role::DropIcon:
        return QStringLiteral("font-size: 22px; border: none; background: transparent;");
    case Role::DropIdle:
        return QStringLiteral("QFrame#drop{border:2px dashed #999999;background:#F0F6FD;border-radius:6px;}");
    case Role::DropLoaded:
        return QStringLiteral("QFrame#drop{border:2px solid #4AA04A;background:#EAF7EA;border-radius:6px;}");
    case Role::EditPanel:
        return QStringLiteral("#%1 { background: #F8F8F8; border-top: 1px solid #DDDDDD; }");
    case Role::EditorTabs:
        return QStringLiteral("QTabBar::tab { font-size: 12px; padding: 5px 14px; }");
    case Role::EmptyNotice:
        return QStringLiteral("color: #666; padding: 24px;");
    case Role::ExportButton:
        return QStringLiteral("padding: 4px 12px; border: 1px solid #BBB; border-radius: 3px;");
    case Role::ExportButtonSmall:
        return QStringLiteral("padding: 4px 12px; border: 1px solid #BBB; border-radius: 3px; font-size: 11px;");
    case Role::ExportSummary:
        return QStringLiteral("font-size: 11px; color: #555;");
    case Role::ExportTable:
        return QStringLiteral("QTableWidget { font-size: 11px; border: 0.5px solid #DDD; }"
                              " QHeaderView::section { background: #F0F0F0; font-size: 11px; padding: 2px 4px; }");
    case Role::FaqCard:
        return QStringLiteral("#%1 { background: #FFFFF0; border: 1px solid #E0E0A0; border-radius: 5px; }");
    case Role::FieldTitle:
        return QStringLiteral("font-size: 13px; font-weight: bold;");
    case Role::FileText:
        return QStringLiteral("font-size: 11px; color: #666;");
    // The object name is fixed here as well, so the bar has to be called EditorFilterBar for the
    // first rule to match. The second rule has no such condition and styles each label below the
    // widget that gets the sheet.
    case Role::FilterBar:
        return QStringLiteral("#EditorFilterBar { background: #FAFAFA; border-bottom: 1px solid #EEEEEE; }"
                              " QLabel { font-size: 12px; color: #666; }");
    case Role::FilterDate:
        return QStringLiteral("QDateEdit { border: 1px solid #CCC; border-radius: 3px; padding: 2px 4px; font-size: 12px; }");
    // Clears the 2px 10px padding and the 18px minimum height that style_sheet() gives push
    // buttons. Without this a button could not shrink below 24 pixels in height under that sheet.
    // The border is not mentioned, so the one from style_sheet() stays.
    case Role::FlatBoldButton:
        return QStringLiteral("QPushButton { padding: 0px; min-height: 0px; font-weight: bold; }");
    case Role::Footer:
        return QStringLiteral("#%1 { background: #E0E0E0; border-top: 1px solid #BBBBBB; }");
    case Role::FormLineEdit:
        return QStringLiteral("QLineEdit { border: 1px solid #CCC; border-radius: 3px; padding: 3px 6px; font-size: 12px; }");
    case Role::GoButton:
        return QStringLiteral("QPushButton { background: #4AA04A; color: white; font-weight: bold; border: none; padding: 6px 20px; font-size: 13px; }");
    case Role::GoButtonSmall:
        return QStringLiteral("background:#4AA04A;color:white;font-weight:bold;padding:4px 14px;");
    case Role::GreyTitleBar:
        return QStringLiteral("QFrame { background: #5C5C5C; }");
    case Role::HeaderPreviewTable:
        return QStringLiteral("QTableWidget { background: #F5F5F5; } QHeaderView::section { min-height: 36px; }");
    case Role::HeaderTable:
        return QStringLiteral("QTableWidget { font-size: 11px; background: #F5F5F5; }"
                              " QHeaderView::section { min-height: 30px; }");
    case Role::HintText:
        return QStringLiteral("color: #555;");
    case Role::HistoryButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; }");
    // The disabled rule names only the border's colour, and its width and style carry over from
    // the normal rule. The button thus keeps its size when it is enabled or disabled.
    // ImportStartButton follows the same scheme with the same disabled colours.
    case Role::ImportConfirmButton:
        return QStringLiteral("QPushButton { background: #EAF3DE; border: 1px solid #3B6D11; font-weight: bold; color: black; padding: 5px 16px; border-radius: 3px; }"
                              " QPushButton:disabled { color: #AAAAAA; background: #F2F2F2; border-color: #C8C8C8; }");
    case Role::ImportGrid:
        return QStringLiteral("QTableView { font-size: 12px; border: 0.5px solid #DDD; }"
                              " QHeaderView::section { background: #F0F0F0; font-size: 11px; padding: 2px 4px; }");
    // The title is placed in the margin of the box, so the 8px top margin is what lets it sit over
    // the frame line rather than inside the contents. Removing the margin would take away its
    // room.
    case Role::ImportGroup:
        return QStringLiteral("QGroupBox{font-weight:bold;font-size:12px;border:1px solid #CCCCCC;border-radius:4px;margin-top:8px;}"
                              "QGroupBox::title{subcontrol-origin:margin;left:8px;}");
    case Role::ImportStartButton:
        return QStringLiteral("QPushButton { background: #E6F1FB; border: 1px solid #185FA5; font-weight: bold; color: black; padding: 5px 20px; border-radius: 3px; }"
                              " QPushButton:disabled { color: #AAAAAA; background: #F2F2F2; border-color: #C8C8C8; }");
    case Role::InfoBanner:
        return QStringLiteral("background:#FFFBE8;padding:4px;");
    case Role::InfoText:
        return QStringLiteral("color:#666;");
    case Role::IntroText:
        return QStringLiteral("color:#444;");
    case Role::ItemTabs:
        return QStringLiteral("QTabBar::tab { padding: 4px 10px; font-size: 12px; }");
    case Role::JournalTitle:
        return QStringLiteral("font-weight:bold; color:#1a4fb0;");
    case Role::KorvidBar:
        return QStringLiteral("background:#F5F7FA;");
    case Role::LeftPane:
        return QStringLiteral("#%1 { background: #F5F5F5; border-right: 1px solid #DDDDDD; }");
    case Role::Medium:
        return QStringLiteral("font-size: 12px;");
    case Role::MonoText:
        return QStringLiteral("font-size: 12px; font-family: monospace;");
    case Role::MutedNote:
        return QStringLiteral("font-size: 11px; color: #888;");
    case Role::MutedText:
        return QStringLiteral("color:#888888;");
    case Role::NameBar:
        return QStringLiteral("#%1 { background: #FAFAFA; border-bottom: 1px solid #DDDDDD; }");
    case Role::NameEdit:
        return QStringLiteral("QLineEdit { font-size: 13px; font-weight: bold; background: white; }");
    case Role::NavyCaption:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #1A3A6A;");
    case Role::NextButton:
        return QStringLiteral("QPushButton { background: #4A90D9; color: white; font-weight: bold; border: none; padding: 6px 20px; font-size: 13px; }");
    case Role::NextButtonSmall:
        return QStringLiteral("background:#4A90D9;color:white;font-weight:bold;padding:4px 14px;");
    case Role::NoticeRow:
        return QStringLiteral("QFrame{background:#FFFBE8;border:1px solid #E8D9A0;border-radius:4px;}");
    case Role::OptionsPanel:
        return QStringLiteral("QFrame { background: #F8F8F8; }");
    case Role::OptionsScroll:
        return QStringLiteral("QScrollArea { border: 1px solid #E0E0E0; border-radius: 3px; background: #FAFAFA; }");
    case Role::OptionsStrip:
        return QStringLiteral("#%1 { background: #F8F8F8; border-bottom: 1px solid #DDDDDD; }");
    case Role::OutsideText:
        return QStringLiteral("font-size: 11px; color: #AA6600;");
    case Role::PageHeading:
        return QStringLiteral("font-size:16px; font-weight:bold;");
    case Role::PalePanel:
        return QStringLiteral("#%1 { background: #FAFAFA; }");
    case Role::PanelTitle:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #333;");
    case Role::PathEdit:
        return QStringLiteral("border: 1px solid #CCC; border-radius: 3px; padding: 4px 8px; font-size: 12px;");
    // PathIdle and PathLoaded agree in font size, border width, radius and padding, so a label
    // moves between the two states without a jump in layout. Only the colours change, and
    // PathLoaded adds a white background.
    case Role::PathIdle:
        return QStringLiteral("QLabel { font-size: 12px; color: #666; border: 0.5px solid #CCC; border-radius: 3px; padding: 4px 8px; }");
    case Role::PathLoaded:
        return QStringLiteral("QLabel { font-size: 12px; color: #333; background: white; border: 0.5px solid #185FA5; border-radius: 3px; padding: 4px 8px; }");
    case Role::PatternBarButton:
        return QStringLiteral("QPushButton { padding: 2px 12px; border: 1px solid #BBB; border-radius: 3px; }");
    // The selected row sets its text colour along with its background. The palette's highlighted
    // text is white, which would hardly show on this light blue.
    case Role::PatternChoiceList:
        return QStringLiteral("QListWidget { font-size: 13px; border: 1px solid #BBB; background: white; }"
                              " QListWidget::item { padding: 4px 6px; }"
                              " QListWidget::item:selected { background: #CFE3F7; color: black; }");
    case Role::PatternGroup:
        return QStringLiteral("QGroupBox { font-weight: bold; font-size: 12px; border: 1px solid #DDD; border-radius: 4px; margin-top: 10px; padding: 8px 8px 6px 8px; background: white; }"
                              "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }");
    case Role::PatternList:
        return QStringLiteral("QListWidget { font-size: 12px; border: 1px solid #DDD; }"
                              "QListWidget::item { padding: 3px 4px; }");
    // Side padding is 2 pixels where style_sheet() gives tabs 14, which saves 12 on each side, or
    // 24 pixels per tab, before the smaller font is counted.
    case Role::PatternTabs:
        return QStringLiteral("QTabBar::tab { padding: 4px 2px; font-size: 11px; }");
    case Role::PatternTypeList:
        return QStringLiteral("QListWidget { font-size: 12px; border: none; }"
                              "QListWidget::item { padding: 4px 8px; border-bottom: 1px solid #E0E0E0; min-height: 40px; }"
                              "QListWidget::item:selected { background: #D0E6F7; color: #0C447C; }");
    case Role::PlaceholderText:
        return QStringLiteral("color:#999;");
    case Role::PlainButton:
        return QStringLiteral("padding: 4px 16px; border: 1px solid #BBB; border-radius: 3px;");
    case Role::PreviewBar:
        return QStringLiteral("#%1 { background: #E8F1FB; border-left: 3px solid #4A90D9; }");
    case Role::PreviewBox:
        return QStringLiteral("#%1 { background: #F5F8FF; border: 1px solid #B8C8E8; border-radius: 5px; }");
    case Role::PreviewScroll:
        return QStringLiteral("background:#fafafa; border:1px solid #ddd;");
    // The PrimaryButton roles share bold white text on #0A246A and differ mainly in padding, so a
    // new colour has to go into each of them. PrimaryButtonPlain gives no padding and takes the
    // 2px 10px of style_sheet() where that applies.
    case Role::PrimaryButton:
        return QStringLiteral("font-weight:bold; background:#0A246A; color:white; padding:4px 10px;");
    // Same padding and colours as PrimaryButton, but written with selectors because a bare list of
    // declarations can't hold a :disabled rule. The disabled rule fades only the background, and
    // the caption stays white.
    case Role::PrimaryButtonDimmable:
        return QStringLiteral("QPushButton{font-weight:bold; color:white; background:#0A246A; padding:4px 10px;}"
                              "QPushButton:disabled{background:#7C86A8;}");
    case Role::PrimaryButtonLarge:
        return QStringLiteral("QPushButton { font-weight: bold; color: white; background: #0A246A; padding: 6px 14px; }");
    case Role::PrimaryButtonMedium:
        return QStringLiteral("QPushButton { font-weight: bold; color: white; background: #0A246A; padding: 4px 12px; }");
    case Role::PrimaryButtonPlain:
        return QStringLiteral("font-weight: bold; background: #0A246A; color: white;");
    case Role::PrimaryButtonTall:
        return QStringLiteral("font-weight:bold; color:white; background:#0A246A; padding:5px 12px;");
    case Role::PrimaryButtonWide:
        return QStringLiteral("font-weight: bold; background: #0A246A; color: white; padding: 4px 16px;");
    case Role::ProgressGreen:
        return QStringLiteral("QProgressBar::chunk{background:#4AA04A;}");
    case Role::ReadOnlyField:
        return QStringLiteral("background:#f3f3f3;");
    case Role::RegisterEdit:
        return QStringLiteral("font-size: 12px; background: white; border: 1px solid #CCCCCC; border-radius: 3px;");
    case Role::RegisterGroupHead:
        return QStringLiteral("font-weight: bold; font-size: 12px; color: #1A3A6A; background: #EAF2FB; padding: 6px 10px; border-radius: 4px;");
    case Role::RegisterHead:
        return QStringLiteral("font-weight: bold; font-size: 13px; color: #1A3A6A; background: #EAF2FB; border: 1px solid #C0D0F0; border-radius: 5px; padding: 8px 12px;");
    case Role::RegisterTable:
        return QStringLiteral("QTableView { font-size: 12px; gridline-color: #E8E8E8; }"
                              "QHeaderView::section { background: #F0F0F0; font-size: 11px; font-weight: bold; }");
    // Border, background, padding and minimum height are all cleared, so nothing from
    // style_sheet() adds to the size and the button can be made as small as its one bold caption.
    case Role::RemoveCross:
        return QStringLiteral("QPushButton { font-weight: bold; color: #E24B4A; border: none; background: transparent; font-size: 14px; padding: 0px; min-height: 0px; }");
    case Role::ResultCaption:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #186618; background: #EAF3EA; padding: 3px 6px;");
    case Role::ResultHit:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #1A6A1A;");
    case Role::ResultMatch:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #27500A;");
    case Role::ResultMiss:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #AA4444;");
    // The other Result roles are bold, and this one says "normal" outright instead of leaving the
    // weight out. That also holds off a bold font that would otherwise come down from the sheet of
    // a parent.
    case Role::ResultNone:
        return QStringLiteral("font-size: 12px; font-weight: normal; color: #999;");
    case Role::ResultText:
        return QStringLiteral("font-size: 12px; font-weight: bold;");
    case Role::Rule:
        return QStringLiteral("background: #E0E0E0;");
    case Role::RuleForm:
        return QStringLiteral("#%1 { background: #F8FAFF; }");
    case Role::RuleLineEdit:
        return QStringLiteral("QLineEdit { border: 1px solid #CCC; border-radius: 3px; padding: 2px 6px; font-size: 12px; background: white; }");
    case Role::RuleTableSelection:
        return QStringLiteral("QTableWidget::item:selected { background: #D0E6F7; color: #1A1A1A; }");
    case Role::SaveButton:
        return QStringLiteral("QPushButton { background: #185FA5; color: white; font-weight: bold; padding: 4px 18px; border-radius: 3px; }");
    // The border has the same blue as the fill, so it can't be seen while the button is enabled.
    // It is still needed: the disabled rule recolours it together with the background, and the
    // button's size stays the same in both states.
    case Role::SaveButtonDimmable:
        return QStringLiteral("QPushButton { padding: 4px 14px; border-radius: 3px; font-weight: bold; color: white; background: #185FA5; border: 1px solid #185FA5; }"
                              "QPushButton:disabled { background: #C8C8C8; border-color: #C8C8C8; }");
    case Role::SaveSmallButton:
        return QStringLiteral("font-size: 12px; color: #0C447C; background: #E6F1FB; border: 1px solid #2860A0; padding: 4px 10px;");
    case Role::SearchButton:
        return QStringLiteral("QPushButton { background: #E6F1FB; border: 1px solid #185FA5; color: black; padding: 3px 12px; border-radius: 3px; }");
    case Role::SelectionText:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #A05000;");
    case Role::Separator:
        return QStringLiteral("color: #DDD;");
    case Role::SetButton:
        return QStringLiteral("QPushButton { font-size: 12px; padding: 4px 12px; }");
    case Role::SettingNote:
        return QStringLiteral("color:#888888;font-size:11px;margin-left:22px;");
    case Role::SetupFailed:
        return QStringLiteral("color:#C62828;");
    case Role::SetupSucceeded:
        return QStringLiteral("color:#1E7B3C;font-weight:bold;");
    case Role::SheetFrame:
        return QStringLiteral("#%1 { background: #F5F8FF; border: 1px solid #C0D0F0; border-radius: 4px; padding: 4px; }");
    // The three-digit colour doubles each digit, so #334 means #333344, a dark grey with a touch
    // of blue.
    case Role::SheetHead:
        return QStringLiteral("font-weight: bold; font-size: 12px; color: #334;");
    case Role::SheetName:
        return QStringLiteral("font-weight: bold; font-size: 12px; color: #1A1A1A; background: #F0F4FF; border-radius: 3px; padding: 2px 6px;");
    case Role::SheetPreviewTable:
        return QStringLiteral("QTableWidget { background: white; } QHeaderView::section { min-height: 38px; }");
    case Role::Small:
        return QStringLiteral("font-size: 11px;");
    case Role::SmallCombo:
        return QStringLiteral("QComboBox { border: 1px solid #CCC; border-radius: 3px; padding: 2px 4px; font-size: 12px; }");
    case Role::SmallHint:
        return QStringLiteral("font-size: 12px; color: #555;");
    case Role::SmallNote:
        return QStringLiteral("color:#666; font-size:11px;");
    case Role::SmallTable:
        return QStringLiteral("QTableWidget { font-size: 11px; }");
    case Role::SourceCaption:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #185FA5; background: #EAF2FB; padding: 3px 6px;");
    case Role::SourcePreviewTable:
        return QStringLiteral("QTableWidget { font-size: 11px; background: white; }"
                              " QHeaderView::section { background: #E0EAFF; font-size: 11px; padding: 2px; }");
    // Sets only the minimum height. With the padding and border of style_sheet() the button comes
    // to at least 34 + 2*2 + 2*1 = 40 pixels, against 24 for an ordinary one.
    case Role::StartButton:
        return QStringLiteral("QPushButton { min-height: 34px; }");
    case Role::StartDrop:
        return QStringLiteral("#%1 { border: 2px dashed #9AA8BC; border-radius: 6px; background: #F2F5FA; }");
    case Role::StartDropText:
        return QStringLiteral("font-size: 14px; font-weight: bold; color: #33415C;");
    case Role::StartSubtitle:
        return QStringLiteral("font-size: 14px; color: #555; margin-bottom: 12px;");
    case Role::StartTitle:
        return QStringLiteral("font-size: 28px; font-weight: bold; color: #1A3A6A;");
    case Role::StateOff:
        return QStringLiteral("QLabel { color: #888888; padding: 1px 8px; }");
    // Has a 1px border that StateOff lacks, so a label grows by 2 pixels in width and height when
    // it is switched on, and the bold font widens it further. The surrounding layout needs room
    // for that.
    case Role::StateOn:
        return QStringLiteral("QLabel { color: #1A5A2A; background: #E8FBE8; border: 1px solid #4AA04A; border-radius: 3px; padding: 1px 8px; font-weight: bold; }");
    case Role::StatementStepBand:
        return QStringLiteral("background:#ECE9D8; padding:8px; border-radius:0;");
    case Role::StatusText:
        return QStringLiteral("font-size: 12px; color: #666;");
    case Role::StepCard:
        return QStringLiteral("#%1 { background: #FAFAFA; border: 1px solid #DDDDDD; border-radius: 6px; }");
    case Role::StepsPanel:
        return QStringLiteral("background:#F0F4FA;");
    case Role::SummaryBar:
        return QStringLiteral("#%1 { background: #FAFAFA; border-top: 1px solid #EEEEEE; }");
    case Role::SummaryHead:
        return QStringLiteral("#%1 { background: #F0F4FA; border-bottom: 1px solid #D0D8E8; }");
    case Role::SummaryText:
        return QStringLiteral("font-size: 11px; color: #444;");
    case Role::TestBar:
        return QStringLiteral("#%1 { background: #FAFAFA; border-top: 1px solid #DDD; }");
    case Role::TestEdit:
        return QStringLiteral("QLineEdit { font-size: 12px; background: white; border: 1px solid #CCCCCC; }");
    case Role::Tile:
        return QStringLiteral("#%1 { border:1px solid #cfcfcf; border-radius:0; background:#f7f8fa; }");
    case Role::TileInfo:
        return QStringLiteral("color:#555; font-size:12px; border:none;");
    case Role::TileName:
        return QStringLiteral("font-size:15px; font-weight:bold; border:none;");
    case Role::TinyWarning:
        return QStringLiteral("font-size: 10px; color: #AA6600;");
    case Role::ToolSeparator:
        return QStringLiteral("color: #CCC;");
    case Role::ToolStrip:
        return QStringLiteral("#%1 { background: #F5F5F5; border-bottom: 1px solid #DDDDDD; }");
    case Role::TotalsBar:
        return QStringLiteral("#%1 { background: #F0F4FA; border-top: 1px solid #C8D8EE; }");
    case Role::Transparent:
        return QStringLiteral("border:none;background:transparent;");
    case Role::TypePage:
        return QStringLiteral("#%1 { background: #F7F9FC; }");
    case Role::UnassignedText:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #999999;");
    // Repeats the rules of DataGrid and adds a hover colour for the header sections. A change to
    // the common part has to be made in both roles if the grids are to stay alike.
    case Role::UnconvGrid:
        return QStringLiteral("QTableView { font-size: 12px; gridline-color: #E8E8E8; }"
                              "QTableView::item { padding: 2px 6px; }"
                              "QHeaderView::section { background: #F0F0F0; border: 1px solid #DDDDDD; padding: 3px 6px; font-size: 11px; font-weight: bold; }"
                              "QHeaderView::section:hover { background: #E0E8F4; }");
    case Role::WarningHint:
        return QStringLiteral("color: #7A5000; background: #FFF8E8; border: 1px solid #E8D0A0; padding: 4px 10px;");
    // The object name watch_group is part of both selectors. It keeps the frame and the title
    // position from spreading to other group boxes nested inside, and the box has to carry that
    // name for either rule to match.
    case Role::WatchGroup:
        return QStringLiteral("QGroupBox#watch_group { border: 0.5px solid #DDD; border-radius: 4px; margin-top: 8px; padding-top: 8px; }"
                              "QGroupBox#watch_group::title { subcontrol-origin: margin; left: 8px; }");
    case Role::WhitePanel:
        return QStringLiteral("#%1 { background: white; }");
    case Role::WizardButtonBar:
        return QStringLiteral("#%1{border-top:1px solid #D5DCE6;background:#F7F9FC;}");
    case Role::WizardCount:
        return QStringLiteral("font-weight:bold;color:#1E6B3C;");
    case Role::WizardNavBar:
        return QStringLiteral("#%1 { background: #ECECEC; border-top: 1px solid #C8C8C8; }");
    case Role::WizardNote:
        return QStringLiteral("font-size:11px;color:#6B7480;");
    case Role::WizardPanel:
        return QStringLiteral("#%1 { background: #F0F4FA; border: 1px solid #C8D4E8; border-radius: 4px; }");
    case Role::WizardPanelBar:
        return QStringLiteral("#%1 { background: #F0F4FA; border-bottom: 1px solid #C8D4E8; }");
    // Gives a border and no background. The name in the selector matters most in a case like this,
    // as without it each field inside the box would get a frame of its own.
    case Role::WizardPeriodBox:
        return QStringLiteral("#%1{border:1px solid #C9D3DF;border-radius:4px;}");
    case Role::WizardSectionTitle:
        return QStringLiteral("font-size:13px;font-weight:bold;color:#0D2F6B;border-bottom:2px solid #C9DDF3;padding-bottom:3px;");
    case Role::WizardStepBar:
        return QStringLiteral("#%1 { background: #F4F6F9; border-bottom: 1px solid #D0D7E2; }");
    case Role::WizardStepIndicator:
        return QStringLiteral("#%1{background:#EEF4FB;}");
    case Role::WizardStepLine:
        return QStringLiteral("color:#D5DCE6;");
    case Role::WizardTitle:
        return QStringLiteral("background:#1A3A6A;color:white;font-size:16px;font-weight:bold;");
    }
    // Reached only for a value that matches no case. The result is an empty string, and apply()
    // then clears the widget's own sheet, leaving it with what it inherits.
    return {};
}

// Replaces the widget's whole sheet with that of the role; nothing of an earlier role remains, so
// roles can't be stacked on one widget. The widget must not be null. For the roles in _is_named()
// it needs a non-empty object name that is valid as a selector, because an empty one would leave a
// bare "#" before the braces.
void apply(QWidget* widget, Role role) {
    const QString sheet = style(role);
    // The name is copied into the text at this moment. If the widget is renamed later, the
    // selector still holds the old name and no longer matches, so the role has to be applied
    // again. Sheets without a placeholder skip arg(), which would otherwise warn about the missing
    // argument.
    widget->setStyleSheet(_is_named(role) ? sheet.arg(widget->objectName()) : sheet);
}

}  // namespace theme
}  // namespace orvane
