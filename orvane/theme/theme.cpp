/*
 * Builds the look of the widgets on three levels: a palette of base colours, one general sheet of
 * type selectors, and a table that yields a sheet text for a Role. style() looks the text up and
 * apply() sets it on a single widget, where Qt ranks it above sheets inherited from parents or the
 * application. Some texts carry %n markers: rules that start with "#%1" take the widget's object
 * name, while others take colours, a width or a name suffix from the caller's value list. Nothing
 * is kept between calls, so an object name has to be set before apply() reads it.
 */
#include "orvane/theme/theme.h"

#include <QColor>
#include <QWidget>

namespace orvane {

// setColor without a colour group writes the active, inactive and disabled groups alike, so the
// general colours go in first and the disabled greys after them; in the other order the general
// calls would wipe the greys out. Roles not set here, such as Link or Mid, keep what a
// default-constructed QPalette holds. Where a sheet rule sets the same property on a widget, the
// rule wins over the palette.
QPalette light_palette() {
    QPalette p;
    // The same shade is written out again in style_sheet() for buttons, the tool bar, the status
    // bar, the selected tab and the spin box buttons, and in Role::StatementStepBand. Changing it
    // here alone leaves those parts in the old colour.
    const QColor face("#ECE9D8");
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Button, face);
    // Black in the three groups for now; the last loop takes the disabled group back to grey for
    // these roles except ToolTipText, which stays black.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        p.setColor(role, QColor("#000000"));
    p.setColor(QPalette::Base, QColor("#ffffff"));
    // Shows only in views that have alternating row colours switched on; other views paint their
    // rows with Base.
    p.setColor(QPalette::AlternateBase, QColor("#F4F2EA"));
    p.setColor(QPalette::ToolTipBase, QColor("#FFFFE1"));
    // Needs its own entry because the hint in an empty field would not follow the Text role set
    // above. It is the same grey as disabled text, which sets a hint apart from typed black text.
    p.setColor(QPalette::PlaceholderText, QColor("#808080"));
    // Set for the three groups, so a selection keeps its blue when the window loses focus or the
    // view is disabled. The combo list rule in style_sheet() repeats this blue and the white text,
    // and the two places have to change together.
    p.setColor(QPalette::Highlight, QColor("#316AC5"));
    p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    // Must stay after the first loop. Text, for example, is #000000 in the three groups up to
    // here, and this call changes just its disabled entry to #808080. The QPushButton rules in
    // style_sheet() give no text colour, so a disabled button that has no role sheet takes its
    // grey lettering from ButtonText here, while the sheet changes only its border.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor("#808080"));
    return p;
}

// General sheet for standard widgets, selected by type, so a rule also reaches subclasses: the
// QTableView rules cover QTableWidget too. A sheet set on one widget through apply() overrides it
// property by property, and what the role leaves out still comes from here. A role that sets just
// a colour on a button thus keeps this padding, border and minimum height. The text has no %n
// markers and is used as it stands.
QString style_sheet() {
    // The order of rules matters where two weigh the same. A pressed button is normally hovered as
    // well, so :pressed has to follow :hover to show. A cell editor matches "QTableView
    // QLineEdit", which outweighs plain QLineEdit and makes it yellow; an editable combo inside a
    // table matches that and "QComboBox QLineEdit" equally, and the later one keeps it white.
    // min-height counts the content only: 18 plus 2 + 2 padding and 1 + 1 border makes a button at
    // least 24 px high.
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

// Tells whether a role's text starts with "#%1", the marker for the widget's object name. The list
// has to match those texts in style(). A role with such a text that is absent here would reach Qt
// with a literal "%1" as its selector and style nothing; a role listed here whose %1 stands for a
// colour would get the object name in place of the colour.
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
    // Covers plain texts, texts with a fixed object name such as QFrame#drop, and texts whose
    // markers take values from the caller. A new role lands here until it is listed above, so one
    // with a "#%1" text needs an entry in both switches.
    default:
        return false;
    }
}

}  // namespace

// Returns the text as stored, with its markers unfilled. Two forms occur. Full rules with a
// selector can address states and sub-parts such as :disabled or ::section. Bare declarations have
// no selector, cannot express states, and are applied by Qt to the widget and its children as
// well. The form therefore decides how far a sheet reaches, and turning one into the other can
// change widgets nested inside.
QString style(Role role) {
    switch (role) {
    // Has no :disabled rule, and a rule without a state holds in every state, so the button keeps
    // its blue lettering when disabled. Roles that must look different when disabled carry a rule
    // for it, as BlueActionButton does.
    case Role::AccentButton:
        return QStringLiteral("QPushButton { padding: 4px 14px; border: 1px solid #185FA5; border-radius: 3px; background: #E6F1FB; color: #185FA5; font-weight: bold; }");
    case Role::AccentText:
        return QStringLiteral("color:#0A246A;");
    // Made to sit directly to the right of a field styled with AccountSearchEdit. Only the
    // right-hand corners are rounded, and this button's left border draws the line between the
    // two. :pressed follows :hover because both match during a click and the later rule wins.
    case Role::AccountSearchButton:
        return QStringLiteral("QPushButton { border: 1px solid #CCC; border-top-right-radius: 3px; border-bottom-right-radius: 3px; background: #F0F0F0; font-size: 9px; color: #555; padding: 0px; }"
                              "QPushButton:hover { background: #E0E0E0; }"
                              "QPushButton:pressed { background: #D0D0D0; }");
    // The left half of the pair with AccountSearchButton. border-right: none has to come after the
    // border shorthand, which would otherwise set the right side again. On focus only border-color
    // changes, so the width stays at 1 px, the text does not shift, and the right side stays open
    // towards the button.
    case Role::AccountSearchEdit:
        return QStringLiteral("QLineEdit { border: 1px solid #CCC; border-right: none; border-top-left-radius: 3px; border-bottom-left-radius: 3px; padding: 2px 6px; font-size: 12px; }"
                              "QLineEdit:focus { border-color: #185FA5; }");
    case Role::AddCompoundRule:
        return QStringLiteral("QPushButton { border: 1px dashed #888; border-radius: 4px; padding: 6px; background: white; color: #185FA5; }"
                              "QPushButton:hover { background: #F2F7FC; }");
    case Role::AddRowButton:
        return QStringLiteral("QPushButton { font-size: 13px; font-weight: bold; padding: 5px 18px; background: #E8F5E0; border: 1px solid #3A7A1F; border-radius: 5px; color: #2A5A12; }");
    // The ID selector keeps the dashed border and the fill on the tile itself. With an object name
    // of tile_new, apply() produces "#tile_new { border:2px dashed ... }", which labels inside the
    // tile do not match.
    case Role::AddTile:
        return QStringLiteral("#%1 { border:2px dashed #b9c2d0; border-radius:0; background:#fbfcfe; }");
    // border:none keeps the label frameless even when a parent's sheet uses a selector that
    // reaches labels. The other roles for text on tiles do the same.
    case Role::AddTileLabel:
        return QStringLiteral("color:#0A246A; font-size:16px; font-weight:bold; border:none;");
    case Role::AggregatePanel:
        return QStringLiteral("#%1 { background: #F0FBF0; border: 1px solid #A8D8A8; border-radius: 4px; }");
    case Role::ArrowText:
        return QStringLiteral("color: #888888; font-size: 13px;");
    case Role::AssignedNote:
        return QStringLiteral("font-size: 11px; color: #2A7A2A; font-weight: bold;");
    case Role::AssignedStatus:
        return QStringLiteral("color: #1A7A2A; font-weight: bold;");
    case Role::AssignedText:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #2A7A2A;");
    // The Even, Ng, Off, Ok and Text variants share 11px bold and differ only in colour, so a
    // label can switch between them without changing the size of its text. BalanceLine is no part
    // of that set: it gives padding and square corners and leaves font and colour alone.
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
    // The :disabled rule has to restate colour, background and border. Without it the white on
    // blue of the first rule would also hold while the button is disabled, and it would look ready
    // to click.
    case Role::BlueActionButton:
        return QStringLiteral("QPushButton{background:#4A90D9;color:white;font-weight:bold;padding:4px 16px;} QPushButton:disabled{color:#AAAAAA;background:#F2F2F2;border:1px solid #C8C8C8;}");
    case Role::BlueCaptionBand:
        return QStringLiteral("font-weight: bold; color: #0C447C; background: #E8F1FB; padding: 2px;");
    case Role::BlueFooterButton:
        return QStringLiteral("QPushButton { background: #4A90D9; color: white; font-weight: bold; border: none; padding: 0px 16px; }");
    // Bare declarations, so the blue also fills child widgets that set no background of their own.
    // BlueHeaderNote and BlueHeaderTitle rely on this when used on such a header: they set only
    // light text and font, which would be hard to read on a pale ground.
    case Role::BlueHeader:
        return QStringLiteral("background:#3A6EA5;");
    case Role::BlueHeaderNote:
        return QStringLiteral("color:#C8D8F8;font-size:11px;");
    case Role::BlueHeaderTitle:
        return QStringLiteral("color:white;font-size:14px;font-weight:bold;");
    case Role::BlueStepButton:
        return QStringLiteral("QPushButton { background: #4A90D9; color: white; font-weight: bold; border: none; padding: 3px 14px; }");
    case Role::BlueStepButtonSmall:
        return QStringLiteral("QPushButton { font-size: 12px; background: #4A90D9; color: white; font-weight: bold; border: none; padding: 0px 14px; }");
    case Role::BlueTextButton:
        return QStringLiteral("QPushButton { color: #185FA5; padding: 0px 10px; }");
    case Role::BlueTextButtonBold:
        return QStringLiteral("QPushButton { font-weight: bold; color: #185FA5; padding: 0px 10px; }");
    // The type selector also matches labels inside the bar, because QLabel derives from QFrame, so
    // they take the same blue background. GreyTitleBar and OptionsPanel work the same way. A child
    // that should look different needs a sheet of its own.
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
    // Gives text colour along with the background, but through the object name, so both stay with
    // this widget and controls on the page keep their own look.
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
    // Set on the table, it reaches the header too, since the header view is a child of the table.
    // In the section rule border: none must stand before border-right and border-bottom: the
    // shorthand clears the four sides, and the two lines that follow put back the ones that
    // separate columns and close off the header.
    case Role::CompoundRuleTable:
        return QStringLiteral("QTableWidget { border: 1px solid #D0D0D0; background: white; selection-background-color: #D8E8F8; selection-color: #1A1A1A; font-size: 12px; }"
                              "QHeaderView::section { background: #E4E4E4; font-weight: bold; font-size: 11px; border: none; border-right: 1px solid #D0D0D0; border-bottom: 1px solid #D0D0D0; padding: 0px 4px; }");
    // Bare declarations, so the green also holds while the button is disabled. ConfirmButtonNarrow
    // differs from this one only in its side padding, 10 px instead of 12, so a change of colour
    // belongs in both.
    case Role::ConfirmButton:
        return QStringLiteral("font-weight: bold; font-size: 13px; color: #1A3A00; background: #EAF3DE; border: 1px solid #3B6D11; padding: 4px 12px;");
    case Role::ConfirmButtonLarge:
        return QStringLiteral("background: #EAF3DE; border: 1px solid #3B6D11; color: black; padding: 5px 24px; border-radius: 3px; font-weight: bold; font-size: 13px;");
    case Role::ConfirmButtonNarrow:
        return QStringLiteral("font-weight: bold; font-size: 13px; color: #1A3A00; background: #EAF3DE; border: 1px solid #3B6D11; padding: 4px 10px;");
    case Role::CountNote:
        return QStringLiteral("font-size: 11px; color: #999;");
    case Role::CountText:
        return QStringLiteral("font-size: 12px; color: #333;");
    case Role::CreditTotal:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #5A1A6A;");
    // The three rules cover the normal, hovered and disabled looks. Text colour changes only for
    // :disabled; on hover the white of the first rule stays, because a state rule replaces just
    // the properties it names.
    case Role::DangerButton:
        return QStringLiteral("QPushButton { color: white; font-size: 12px; background: #E05050; padding: 3px 12px; border-radius: 3px; }"
                              "QPushButton:hover { background: #C84040; }"
                              "QPushButton:disabled { color: #888; background: #CCC; }");
    case Role::DarkGreyText:
        return QStringLiteral("color: #444444;");
    case Role::DarkTitleBar:
        return QStringLiteral("#%1 { background: #3A3A4A; }");
    // Selects QTableView and so fits QTableWidget as well, which derives from it. The roles that
    // select QTableWidget, such as DataTable, leave a plain QTableView unstyled apart from its
    // header section rules. UnconvGrid repeats these three rules and adds a hover colour for the
    // header.
    case Role::DataGrid:
        return QStringLiteral("QTableView { font-size: 12px; gridline-color: #E8E8E8; }"
                              "QTableView::item { padding: 2px 6px; }"
                              "QHeaderView::section { background: #F0F0F0; border: 1px solid #DDDDDD; padding: 3px 6px; font-size: 11px; font-weight: bold; }");
    // min-height on the section holds the header at 38 px of content or more even when its
    // captions are a single short line. The section rule gives no background, so outside hover
    // that comes from the general sheet where it is in force.
    case Role::DataTable:
        return QStringLiteral("QTableWidget { font-size: 11px; background: white; }"
                              " QHeaderView::section { min-height: 38px; }"
                              " QHeaderView::section:hover { background: #C8D8F8; }");
    case Role::DateEdit:
        return QStringLiteral("QDateEdit { border: 1px solid #CCC; border-radius: 3px; padding: 2px 6px; font-size: 12px; }");
    // The same measures as DateEdit but as bare declarations, so it works on any widget type, not
    // just QDateEdit. FilterDate is the QDateEdit form again with 4 px of side padding instead of
    // 6.
    case Role::DateField:
        return QStringLiteral("font-size: 12px; border: 1px solid #CCC; border-radius: 3px; padding: 2px 6px;");
    // A state that replaces the whole sheet of the field while it is on. Going back means applying
    // the field's former role again, or setting an empty sheet if it had none; Qt does not
    // remember the earlier one.
    case Role::DateRefused:
        return QStringLiteral("QLineEdit{color:#C62828; background:#FDECEA;}");
    case Role::DeleteTextButton:
        return QStringLiteral("QPushButton { color: #E24B4A; padding: 3px 14px; }");
    case Role::DetailsToggle:
        return QStringLiteral("QPushButton { text-align: left; font-size: 11px; color: #555; background: transparent; border: none; padding: 2px 0; }"
                              " QPushButton:hover { color: #0C447C; }");
    case Role::DialogNote:
        return QStringLiteral("color:#777; font-size:11px;");
    case Role::DialogText:
        return QStringLiteral("font-size: 12px; color: #333; padding: 4px;");
    // Sets both colour and background to one grey, so the line shows whether the widget draws it
    // in its foreground colour or is simply a thin filled strip. Separator and ToolSeparator give
    // only the foreground and need a widget that draws a line; Rule gives only the background and
    // needs one with a thin area to fill.
    case Role::Divider:
        return QStringLiteral("color:#e0e0e0; background:#e0e0e0;");
    case Role::DropHint:
        return QStringLiteral("font-size: 12px; color: #5577AA; border: none; background: transparent;");
    // The selector holds a fixed name, so the widget has to be a QFrame called "drop"; under
    // another name nothing matches. Since there is no marker, the role does not belong in
    // _is_named(). DropIdle and DropLoaded use the same name, a 2 px border and the same radius,
    // so moving between the three states changes colour and dash style but not the layout.
    case Role::DropHover:
        return QStringLiteral("QFrame#drop{border:2px dashed #4A90D9;background:#E6F1FB;border-radius:6px;}");
    case Role::DropIcon:
        return QStringLiteral("font-size: 22px; border: none; background: transparent;");
    case Role::DropIdle:
        return QStringLiteral("QFrame#drop{border:2px dashed #999999;background:#F0F6FD;border-radius:6px;}");
    case Role::DropLoaded:
        return QStringLiteral("QFrame#drop{border:2px solid #4AA04A;background:#EAF7EA;border-radius:6px;}");
    case Role::EditFieldLabel:
        return QStringLiteral("font-size: 12px; color: #777;");
    case Role::EditFieldValue:
        return QStringLiteral("font-size: 12px; color: #111; background: white; border: 1px solid #DDD;");
    // The line along the top only, together with the fill, sets the panel off from what is above
    // it. Several bar roles follow this pattern, with border-bottom for strips at the top and
    // border-top for those at the foot.
    case Role::EditPanel:
        return QStringLiteral("#%1 { background: #F8F8F8; border-top: 1px solid #DDDDDD; }");
    case Role::EditorSaveButton:
        return QStringLiteral("QPushButton { font-size: 13px; font-weight: bold; color: white; background: #3A6EA5; border: none; border-radius: 0px; }QPushButton:hover { background: #2A5A8A; }QPushButton:pressed { background: #1A4A7A; }");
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
    case Role::FaqQuestion:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #6A6A00;");
    // %1 is the background, supplied through the overload with a value list; {"#FFFFFF"} gives
    // "background: #FFFFFF". Called without values, the marker stays in the text and the
    // declaration is not a usable colour.
    case Role::FieldCombo:
        return QStringLiteral("QComboBox { background: %1; font-weight: bold; }");
    case Role::FieldTitle:
        return QStringLiteral("font-size: 13px; font-weight: bold;");
    case Role::FileText:
        return QStringLiteral("font-size: 11px; color: #666;");
    // Tied to the fixed object name EditorFilterBar. The second rule has no such limit and sets
    // size and colour for the labels inside the bar, so one call on the bar styles them too.
    case Role::FilterBar:
        return QStringLiteral("#EditorFilterBar { background: #FAFAFA; border-bottom: 1px solid #EEEEEE; }"
                              " QLabel { font-size: 12px; color: #666; }");
    case Role::FilterDate:
        return QStringLiteral("QDateEdit { border: 1px solid #CCC; border-radius: 3px; padding: 2px 4px; font-size: 12px; }");
    // Both zeros matter where the general sheet is in force: its padding of 2px 10px and
    // min-height of 18px would otherwise keep a small button from shrinking to its text.
    // RemoveCross clears the same two values.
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
    case Role::GreenActionButton:
        return QStringLiteral("QPushButton{background:#4AA04A;color:white;font-weight:bold;padding:4px 16px;} QPushButton:disabled{color:#AAAAAA;background:#F2F2F2;border:1px solid #C8C8C8;}");
    case Role::GreenHeading:
        return QStringLiteral("font-size: 14px; font-weight: bold; color: #1A5A2A;");
    case Role::GreenNote:
        return QStringLiteral("color: #335533;");
    case Role::GreenText:
        return QStringLiteral("color: #1A5A2A;");
    case Role::GreyBarButton:
        return QStringLiteral("QPushButton { font-size: 11px; background: #6A6A6A; color: white; border: 1px solid #A0A0A0; padding: 0px 8px; }");
    case Role::GreyBarNote:
        return QStringLiteral("font-size: 11px; color: #C8C8C8;");
    case Role::GreyBarTitle:
        return QStringLiteral("font-size: 13px; font-weight: bold; color: #F0F0F0;");
    case Role::GreyCaptionBand:
        return QStringLiteral("font-weight: bold; color: #555555; background: #E4E4E4; padding: 2px;");
    case Role::GreyNote:
        return QStringLiteral("font-size: 12px; color: #888;");
    case Role::GreyStepButton:
        return QStringLiteral("QPushButton { background: #F5F5F5; color: #666666; border: 1px solid #CCCCCC; padding: 3px 12px; } QPushButton:disabled { color: #BBBBBB; }");
    case Role::GreyStepButtonSmall:
        return QStringLiteral("QPushButton { font-size: 12px; background: #F5F5F5; color: #666666; border: 1px solid #CCCCCC; padding: 0px 12px; }");
    case Role::GreyTitleBar:
        return QStringLiteral("QFrame { background: #5C5C5C; }");
    // Takes two values, background first and border colour second: {"#FFFFFF", "#CCCCCC"} fills %1
    // and then %2. Swapping them still makes a valid sheet, so a mistake shows only on screen.
    case Role::GuideBox:
        return QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 6px; padding: 10px 14px; font-family: monospace; font-size: 12px; color: #1A1A1A; }");
    case Role::HeaderPreviewTable:
        return QStringLiteral("QTableWidget { background: #F5F5F5; } QHeaderView::section { min-height: 36px; }");
    case Role::HeaderTable:
        return QStringLiteral("QTableWidget { font-size: 11px; background: #F5F5F5; }"
                              " QHeaderView::section { min-height: 30px; }");
    case Role::HelpCloseButton:
        return QStringLiteral("QPushButton { font-size: 13px; }");
    case Role::HelpText:
        return QStringLiteral("font-size: 12px; color: #444;");
    case Role::HelpTitle:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #1A3A6A;");
    case Role::HintText:
        return QStringLiteral("color: #555;");
    case Role::HistoryButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; }");
    // border-color in the disabled rule changes only the colour; width and style still come from
    // the border of the first rule, so the button keeps its size when it is enabled or disabled.
    // ImportStartButton is built the same way.
    case Role::ImportConfirmButton:
        return QStringLiteral("QPushButton { background: #EAF3DE; border: 1px solid #3B6D11; font-weight: bold; color: black; padding: 5px 16px; border-radius: 3px; }"
                              " QPushButton:disabled { color: #AAAAAA; background: #F2F2F2; border-color: #C8C8C8; }");
    case Role::ImportGrid:
        return QStringLiteral("QTableView { font-size: 12px; border: 0.5px solid #DDD; }"
                              " QHeaderView::section { background: #F0F0F0; font-size: 11px; padding: 2px 4px; }");
    case Role::ImportGroup:
        return QStringLiteral("QGroupBox{font-weight:bold;font-size:12px;border:1px solid #CCCCCC;border-radius:4px;margin-top:8px;}"
                              "QGroupBox::title{subcontrol-origin:margin;left:8px;}");
    case Role::ImportStartButton:
        return QStringLiteral("QPushButton { background: #E6F1FB; border: 1px solid #185FA5; font-weight: bold; color: black; padding: 5px 20px; border-radius: 3px; }"
                              " QPushButton:disabled { color: #AAAAAA; background: #F2F2F2; border-color: #C8C8C8; }");
    // The three ImportZone roles match a QFrame named "dropZone", not the "drop" of the other drop
    // areas, so they are not interchangeable with those. Border width and padding are equal across
    // them, which keeps the content still while a file is dragged over.
    case Role::ImportZoneDrag:
        return QStringLiteral("QFrame#dropZone { background: #E8F4FF; border: 2px dashed #1A6FA5; border-radius: 6px; padding: 6px; }");
    case Role::ImportZoneIdle:
        return QStringLiteral("QFrame#dropZone { background: #F5F8FF; border: 2px dashed #B0C8E8; border-radius: 6px; padding: 6px; }");
    case Role::ImportZoneLoaded:
        return QStringLiteral("QFrame#dropZone { background: #EAF3DE; border: 2px solid #3B8A1A; border-radius: 6px; padding: 6px; }");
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
    case Role::KorvidStepCurrent:
        return QStringLiteral("background:#4A90D9;color:white;font-weight:bold;border-radius:10px;padding:3px 10px;");
    case Role::KorvidStepDone:
        return QStringLiteral("background:#C5DFF5;color:#185FA5;border-radius:10px;padding:3px 10px;");
    case Role::KorvidStepTodo:
        return QStringLiteral("background:#DDDDDD;color:#888888;border-radius:10px;padding:3px 10px;");
    case Role::LargeTitle:
        return QStringLiteral("font-size: 18px; font-weight: bold; color: #1A3A6A;");
    case Role::LeftPane:
        return QStringLiteral("#%1 { background: #F5F5F5; border-right: 1px solid #DDDDDD; }");
    // The whole colour comes from the caller as %1. It is a bare declaration, so it also colours
    // the text of child widgets that set none themselves.
    case Role::LineColour:
        return QStringLiteral("color: %1;");
    case Role::ListButton:
        return QStringLiteral("QPushButton { border: 1px solid #BBB; padding: 2px 8px; }");
    case Role::ListConfirmButton:
        return QStringLiteral("QPushButton { font-weight: bold; background: #EAF3DE; border: 1px solid #3B6D11; padding: 2px 8px; }");
    case Role::ListDeleteButton:
        return QStringLiteral("QPushButton { border: 1px solid #CC6666; color: #882222; padding: 2px 8px; }");
    case Role::ListRuleButton:
        return QStringLiteral("QPushButton { font-weight: bold; background: #FFF8E8; border: 1px solid #D4A030; color: #7A5000; padding: 2px 8px; }QPushButton:disabled { color: #AAAAAA; border-color: #CCCCCC; background: #F5F5F5; }");
    // The current chip has a 2 px border and the other three have 1 px with equal padding, so a
    // chip becomes 2 px higher and wider when it turns current, besides the effect of bold text.
    case Role::MapChipCurrent:
        return QStringLiteral("QLabel { background: #4A90D9; border: 2px solid #1A3A6A; color: white; border-radius: 10px; padding: 1px 10px; font-weight: bold; }");
    case Role::MapChipDone:
        return QStringLiteral("QLabel { background: #D0E8FB; border: 1px solid #4A90D9; color: #185FA5; border-radius: 10px; padding: 1px 10px;  }");
    case Role::MapChipFinished:
        return QStringLiteral("QLabel { background: #EAF2FB; border: 1px solid #4A90D9; color: #185FA5; border-radius: 10px; padding: 1px 10px;  }");
    case Role::MapChipTodo:
        return QStringLiteral("QLabel { background: #E8E8E8; border: 1px solid #BBBBBB; color: #888888; border-radius: 10px; padding: 1px 10px;  }");
    case Role::MapCombo:
        return QStringLiteral("QComboBox { font-weight: bold; background: %1; border: 1px solid #AAAAAA; }");
    // %1 is not a colour but the end of the object name, and %2 is the background. The values
    // {"3", "#FFFFFF"} give "QFrame#map_row_3 { background: #FFFFFF; ... }", so the row must be a
    // QFrame named map_row_3. Because its marker is only a suffix, the role must stay out of
    // _is_named(), which would insert the full name.
    case Role::MapRow:
        return QStringLiteral("QFrame#map_row_%1 { background: %2; border-radius: 3px; }");
    case Role::MappingQuestion:
        return QStringLiteral("font-size: 14px; font-weight: bold; color: #1A3A6A;");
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
    case Role::NavyNote:
        return QStringLiteral("color: #1A3A6A; padding: 4px;");
    case Role::NextButton:
        return QStringLiteral("QPushButton { background: #4A90D9; color: white; font-weight: bold; border: none; padding: 6px 20px; font-size: 13px; }");
    case Role::NextButtonSmall:
        return QStringLiteral("background:#4A90D9;color:white;font-weight:bold;padding:4px 14px;");
    // Selects by QFrame, which labels inside match too, so they would be drawn with the same
    // border and fill. Role::Transparent, with border:none and a transparent background, is the
    // kind of sheet that takes a child out of that.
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
    case Role::PaleBlueButton:
        return QStringLiteral("QPushButton { font-size: 12px; font-weight: bold; color: #185FA5; background: #EAF2FB; border: 1px solid #4A90D9; border-radius: 4px; padding: 0px 10px; }");
    case Role::PalePanel:
        return QStringLiteral("#%1 { background: #FAFAFA; }");
    case Role::PaleText:
        return QStringLiteral("color: #D0D0E0;");
    case Role::PanelTitle:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #333;");
    case Role::PathEdit:
        return QStringLiteral("border: 1px solid #CCC; border-radius: 3px; padding: 4px 8px; font-size: 12px;");
    case Role::PathIdle:
        return QStringLiteral("QLabel { font-size: 12px; color: #666; border: 0.5px solid #CCC; border-radius: 3px; padding: 4px 8px; }");
    case Role::PathLoaded:
        return QStringLiteral("QLabel { font-size: 12px; color: #333; background: white; border: 0.5px solid #185FA5; border-radius: 3px; padding: 4px 8px; }");
    // Bare declarations with the background as %1, so it needs the overload with values.
    // PatternFieldChip has the same marker but adds a border and resets the weight to normal,
    // which keeps a chip light inside a parent whose sheet sets bold.
    case Role::PatternBadge:
        return QStringLiteral("background: %1; border-radius: 3px; padding: 2px 8px; font-size: 11px;");
    case Role::PatternBarButton:
        return QStringLiteral("QPushButton { padding: 2px 12px; border: 1px solid #BBB; border-radius: 3px; }");
    case Role::PatternChoiceList:
        return QStringLiteral("QListWidget { font-size: 13px; border: 1px solid #BBB; background: white; }"
                              " QListWidget::item { padding: 4px 6px; }"
                              " QListWidget::item:selected { background: #CFE3F7; color: black; }");
    case Role::PatternEmpty:
        return QStringLiteral("color: #999; font-size: 12px;");
    case Role::PatternFieldChip:
        return QStringLiteral("background: %1; border: 1px solid #CCC; border-radius: 4px; padding: 3px 8px; font-size: 11px; font-weight: normal;");
    // The title sits in the margin, because subcontrol-origin is margin, so margin-top has to
    // leave room for it; 10 px at the top does that here. The top padding of 8 px then keeps the
    // content below the frame line.
    case Role::PatternGroup:
        return QStringLiteral("QGroupBox { font-weight: bold; font-size: 12px; border: 1px solid #DDD; border-radius: 4px; margin-top: 10px; padding: 8px 8px 6px 8px; background: white; }"
                              "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }");
    case Role::PatternHint:
        return QStringLiteral("color: #999; font-size: 13px;");
    case Role::PatternList:
        return QStringLiteral("QListWidget { font-size: 12px; border: 1px solid #DDD; }"
                              "QListWidget::item { padding: 3px 4px; }");
    case Role::PatternListButton:
        return QStringLiteral("QPushButton { font-size: 12px; border: 1px solid #AAB; border-radius: 5px; background: #F4F6F9; color: #222; padding: 2px 12px; }");
    case Role::PatternListPrimary:
        return QStringLiteral("QPushButton { font-size: 12px; font-weight: bold; border: 1px solid #3A7A1F; border-radius: 5px; background: #E8F5E0; color: #2A5A12; padding: 2px 12px; }");
    case Role::PatternName:
        return QStringLiteral("font-size: 15px; font-weight: bold; color: #222;");
    case Role::PatternTabs:
        return QStringLiteral("QTabBar::tab { padding: 4px 2px; font-size: 11px; }");
    case Role::PatternTypeList:
        return QStringLiteral("QListWidget { font-size: 12px; border: none; }"
                              "QListWidget::item { padding: 4px 8px; border-bottom: 1px solid #E0E0E0; min-height: 40px; }"
                              "QListWidget::item:selected { background: #D0E6F7; color: #0C447C; }");
    case Role::PatternValue:
        return QStringLiteral("font-weight: normal; font-size: 12px; color: %1;");
    case Role::PinkClearButton:
        return QStringLiteral("QPushButton { font-size: 11px; background: #FFF0F0; border: 1px solid #E08080; color: #CC4444; padding: 0px 10px; }");
    case Role::PlaceholderText:
        return QStringLiteral("color:#999;");
    case Role::PlainButton:
        return QStringLiteral("padding: 4px 16px; border: 1px solid #BBB; border-radius: 3px;");
    // Only the text colour, given as %1, so that one cell can change colour with its amount while
    // size and borders come from the surrounding styling.
    case Role::PreviewAmount:
        return QStringLiteral("color:%1;");
    case Role::PreviewBar:
        return QStringLiteral("#%1 { background: #E8F1FB; border-left: 3px solid #4A90D9; }");
    case Role::PreviewBarTitle:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #0C447C;");
    case Role::PreviewBox:
        return QStringLiteral("#%1 { background: #F5F8FF; border: 1px solid #B8C8E8; border-radius: 5px; }");
    case Role::PreviewCell:
        return QStringLiteral("background:white; padding:4px 8px; border:1px solid #C8D8F0;");
    case Role::PreviewHead:
        return QStringLiteral("background:#EAF2FB; font-size:10px; color:#555; font-weight:normal; padding:2px 6px; border:1px solid #C8D8F0;");
    case Role::PreviewKeywords:
        return QStringLiteral("font-size:11px; color:#555; margin-top:2px;");
    case Role::PreviewNone:
        return QStringLiteral("color:#AAAAAA;");
    case Role::PreviewScroll:
        return QStringLiteral("background:#fafafa; border:1px solid #ddd;");
    case Role::PreviewSectionBar:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #555; background: #EEEEEE; border-left: 3px solid #999999;");
    case Role::PreviewSub:
        return QStringLiteral("font-size:11px; color:#666;");
    // border-collapse belongs to tables in rich text and has no effect in a widget's sheet, so
    // this text suits a style attribute in HTML. Bare declarations are the right form there, since
    // a selector could not be used inside an attribute.
    case Role::PreviewTable:
        return QStringLiteral("border-collapse:collapse; margin-top:4px; margin-bottom:4px;");
    case Role::PrimaryButton:
        return QStringLiteral("font-weight:bold; background:#0A246A; color:white; padding:4px 10px;");
    // Written as full rules because the paler :disabled background needs a selector. PrimaryButton
    // and its Large, Medium, Plain, Tall and Wide variants have no such rule and look the same
    // when disabled.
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
    case Role::RedTextButton:
        return QStringLiteral("QPushButton { color: #C0392B; padding: 0px 10px; }");
    case Role::RegisterEdit:
        return QStringLiteral("font-size: 12px; background: white; border: 1px solid #CCCCCC; border-radius: 3px;");
    case Role::RegisterGroupHead:
        return QStringLiteral("font-weight: bold; font-size: 12px; color: #1A3A6A; background: #EAF2FB; padding: 6px 10px; border-radius: 4px;");
    case Role::RegisterHead:
        return QStringLiteral("font-weight: bold; font-size: 13px; color: #1A3A6A; background: #EAF2FB; border: 1px solid #C0D0F0; border-radius: 5px; padding: 8px 12px;");
    case Role::RegisterTable:
        return QStringLiteral("QTableView { font-size: 12px; gridline-color: #E8E8E8; }"
                              "QHeaderView::section { background: #F0F0F0; font-size: 11px; font-weight: bold; }");
    // Removes border, fill, padding and minimum height so that the cross takes up no more than its
    // glyph. The min-height has to be named, since the general sheet's 18 px would otherwise still
    // apply.
    case Role::RemoveCross:
        return QStringLiteral("QPushButton { font-weight: bold; color: #E24B4A; border: none; background: transparent; font-size: 14px; padding: 0px; min-height: 0px; }");
    case Role::ResultCaption:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #186618; background: #EAF3EA; padding: 3px 6px;");
    // Hit, Match, Miss and Text share 12px bold; ResultNone switches to normal weight as well as
    // grey. A label that moves between them keeps its font size, but its width changes with the
    // weight.
    case Role::ResultHit:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #1A6A1A;");
    case Role::ResultMatch:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #27500A;");
    case Role::ResultMiss:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #AA4444;");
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
    case Role::RuleSaveButton:
        return QStringLiteral("QPushButton { font-weight: bold; color: white; background: #185FA5; border: none; border-radius: 3px; padding: 0px 14px; }QPushButton:disabled { background: #9DB8D4; }");
    // Has just the :selected rule, so unselected cells keep the look from elsewhere. Being set on
    // the table itself, it replaces a sheet from another role rather than adding to it.
    case Role::RuleTableSelection:
        return QStringLiteral("QTableWidget::item:selected { background: #D0E6F7; color: #1A1A1A; }");
    case Role::SaveButton:
        return QStringLiteral("QPushButton { background: #185FA5; color: white; font-weight: bold; padding: 4px 18px; border-radius: 3px; }");
    case Role::SaveButtonDimmable:
        return QStringLiteral("QPushButton { padding: 4px 14px; border-radius: 3px; font-weight: bold; color: white; background: #185FA5; border: 1px solid #185FA5; }"
                              "QPushButton:disabled { background: #C8C8C8; border-color: #C8C8C8; }");
    case Role::SaveSmallButton:
        return QStringLiteral("font-size: 12px; color: #0C447C; background: #E6F1FB; border: 1px solid #2860A0; padding: 4px 10px;");
    case Role::SearchButton:
        return QStringLiteral("QPushButton { background: #E6F1FB; border: 1px solid #185FA5; color: black; padding: 3px 12px; border-radius: 3px; }");
    case Role::SectionHeading:
        return QStringLiteral("font-size: 14px; font-weight: bold; color: #3A6EA5;");
    case Role::SelectButton:
        return QStringLiteral("font-size: 11px; padding: 1px 8px; border: 1px solid #BBBBBB; border-radius: 3px; background: #F5F5F5;");
    case Role::SelectionText:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #A05000;");
    case Role::Separator:
        return QStringLiteral("color: #DDD;");
    case Role::SetButton:
        return QStringLiteral("QPushButton { font-size: 12px; padding: 4px 12px; }");
    case Role::SettingNote:
        return QStringLiteral("color:#888888;font-size:11px;margin-left:22px;");
    case Role::SetupBadgeCurrent:
        return QStringLiteral("background:#1A6FD1;color:white;border-radius:13px;font-weight:bold;font-size:12px;");
    case Role::SetupBadgeDone:
        return QStringLiteral("background:#2E9E5B;color:white;border-radius:13px;font-weight:bold;font-size:12px;");
    case Role::SetupBadgeTodo:
        return QStringLiteral("background:#B4BCC6;color:white;border-radius:13px;font-weight:bold;font-size:12px;");
    // Uses the same object name "drop" as DropHover with other colours, so the two families fit
    // the same frame and the role passed to apply() decides which look it has. SetupDropIdle and
    // SetupDropTaken keep the 2 px border and so the same inner area.
    case Role::SetupDropHover:
        return QStringLiteral("QFrame#drop{border:2px dashed #1A6FD1;background:#E6F0FC;border-radius:6px;}");
    case Role::SetupDropIdle:
        return QStringLiteral("QFrame#drop{border:2px dashed #A8B0BA;background:#F6F7F9;border-radius:6px;}");
    case Role::SetupDropTaken:
        return QStringLiteral("QFrame#drop{border:2px solid #2E9E5B;background:#E9F7EE;border-radius:6px;}");
    case Role::SetupDropText:
        return QStringLiteral("border:none;background:transparent;color:#5F6873;");
    case Role::SetupDropTextTaken:
        return QStringLiteral("border:none;background:transparent;color:#1E6B3C;");
    case Role::SetupFailed:
        return QStringLiteral("color:#C62828;");
    // The left border is there but transparent: it reserves the 3 px that SetupStepRowCurrent
    // paints blue. Without it the content of a row would jump 3 px to the right on becoming
    // current. Both roles need a widget named stepRow.
    case Role::SetupStepRow:
        return QStringLiteral("QWidget#stepRow{border-left:3px solid transparent;}");
    case Role::SetupStepRowCurrent:
        return QStringLiteral("QWidget#stepRow{border-left:3px solid #1A6FD1;background:#DCE9F8;}");
    case Role::SetupSucceeded:
        return QStringLiteral("color:#1E7B3C;font-weight:bold;");
    case Role::SetupTitleCurrent:
        return QStringLiteral("color:#0D2F6B;font-weight:bold;font-size:13px;background:transparent;");
    case Role::SetupTitleDone:
        return QStringLiteral("color:#2E7D4F;font-weight:bold;font-size:13px;background:transparent;");
    case Role::SetupTitleTodo:
        return QStringLiteral("color:#8A929C;font-size:13px;background:transparent;");
    case Role::SheetFrame:
        return QStringLiteral("#%1 { background: #F5F8FF; border: 1px solid #C0D0F0; border-radius: 4px; padding: 4px; }");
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
    // Only the content height is set, so padding and border still come from the general sheet: 34
    // plus 2 + 2 and 1 + 1 gives at least 40 px where that sheet is in force.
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
    case Role::StateOn:
        return QStringLiteral("QLabel { color: #1A5A2A; background: #E8FBE8; border: 1px solid #4AA04A; border-radius: 3px; padding: 1px 8px; font-weight: bold; }");
    case Role::StatementStepBand:
        return QStringLiteral("background:#ECE9D8; padding:8px; border-radius:0;");
    case Role::StatusText:
        return QStringLiteral("font-size: 12px; color: #666;");
    case Role::StepCard:
        return QStringLiteral("#%1 { background: #FAFAFA; border: 1px solid #DDDDDD; border-radius: 6px; }");
    // %1 is the background. StepChipDone takes it too, while StepChipPending has a fixed grey and
    // no marker, so code that moves a chip through the states must use the value list for the
    // first two and can use the plain overload for pending.
    case Role::StepChipCurrent:
        return QStringLiteral("font-size: 11px; padding: 2px 8px; border-radius: 11px; border: 2px solid #1A3A6A; font-weight: bold; color: #1A1A1A; background: %1;");
    case Role::StepChipDone:
        return QStringLiteral("font-size: 11px; padding: 2px 8px; border-radius: 11px; border: 1px solid #88AA88; color: #1A1A1A; background: %1;");
    case Role::StepChipPending:
        return QStringLiteral("font-size: 11px; padding: 2px 8px; border-radius: 11px; border: 1px solid #BBBBBB; background: #E8E8E8; color: #888888;");
    case Role::StepsPanel:
        return QStringLiteral("background:#F0F4FA;");
    case Role::StripCaption:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: #555;");
    case Role::StripFile:
        return QStringLiteral("font-size: 10px; color: #999;");
    // The first value is the text colour and the second the background. GuideBox starts with the
    // background instead, so a pair of values cannot be passed from one to the other unchanged.
    case Role::SummaryBadge:
        return QStringLiteral("font-size: 11px; font-weight: bold; color: %1; background: %2; border-radius: 4px; padding: 2px 4px;");
    case Role::SummaryBar:
        return QStringLiteral("#%1 { background: #FAFAFA; border-top: 1px solid #EEEEEE; }");
    case Role::SummaryHead:
        return QStringLiteral("#%1 { background: #F0F4FA; border-bottom: 1px solid #D0D8E8; }");
    case Role::SummaryHeadButton:
        return QStringLiteral("QPushButton { font-size: 12px; font-weight: bold; color: #1A3A6A; background: #EAF2FB; border: 1.5px solid #3A6EA5; border-radius: 4px; padding: 0px 12px; }");
    case Role::SummaryName:
        return QStringLiteral("font-size: 16px; font-weight: bold; color: #1A1A1A;");
    case Role::SummarySectionTitle:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #3A6EA5; border-bottom: 1px solid #D0E0F0; padding-bottom: 4px;");
    case Role::SummaryText:
        return QStringLiteral("font-size: 11px; color: #444;");
    case Role::SummaryValue:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: %1;");
    case Role::TestBar:
        return QStringLiteral("#%1 { background: #FAFAFA; border-top: 1px solid #DDD; }");
    case Role::TestEdit:
        return QStringLiteral("QLineEdit { font-size: 12px; background: white; border: 1px solid #CCCCCC; }");
    case Role::Tile:
        return QStringLiteral("#%1 { border:1px solid #cfcfcf; border-radius:0; background:#f7f8fa; }");
    case Role::TileInfo:
        return QStringLiteral("color:#555; font-size:12px; border:none;");
    case Role::TileJournal:
        return QStringLiteral("color:#888; font-size:11px; border:none;");
    case Role::TileName:
        return QStringLiteral("font-size:15px; font-weight:bold; border:none;");
    case Role::TintedTable:
        return QStringLiteral("QTableWidget { background: %1; }");
    case Role::TintedTitle:
        return QStringLiteral("font-weight: bold; color: #444444; background: %1; padding: 2px;");
    case Role::TinyGreyBadge:
        return QStringLiteral("font-size: 10px; font-weight: bold; color: #999; background: #EEEEEE;");
    case Role::TinyWarning:
        return QStringLiteral("font-size: 10px; color: #AA6600;");
    case Role::ToolAccentButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; font-weight: bold; color: #185FA5; background: #EAF2FB; border: 1px solid #4A90D9; }");
    case Role::ToolAddButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; background: #E6F1FB; border: 1px solid #185FA5; }");
    case Role::ToolAddButtonBlack:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; background: #E6F1FB; border: 1px solid #185FA5; color: black; }");
    case Role::ToolButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; border: 1px solid #BBB; }");
    case Role::ToolButtonDark:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; border: 1px solid #AAA; }");
    case Role::ToolDeleteAllButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; border: 1px solid #CC3333; color: #660000; font-weight: bold; }");
    case Role::ToolDeleteButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; border: 1px solid #CC6666; color: #882222; }");
    case Role::ToolDeleteRedButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; border: 1px solid #BBB; color: #A32D2D; }");
    case Role::ToolExportButton:
        return QStringLiteral("QPushButton { padding: 3px 10px; border-radius: 3px; background: #EAF3DE; border: 1px solid #3B6D11; color: black; font-weight: bold; padding: 3px 12px; }");
    case Role::ToolSeparator:
        return QStringLiteral("color: #CCC;");
    case Role::ToolStrip:
        return QStringLiteral("#%1 { background: #F5F5F5; border-bottom: 1px solid #DDDDDD; }");
    case Role::TotalsBar:
        return QStringLiteral("#%1 { background: #F0F4FA; border-top: 1px solid #C8D8EE; }");
    case Role::Transparent:
        return QStringLiteral("border:none;background:transparent;");
    // Three values: background, border colour and checked background. The second appears twice,
    // and a single arg() call fills both places, so the caller passes it once. Checking the button
    // widens the border from 2 to 4 px in the same colour. The :checked state exists only on a
    // button that has been made checkable.
    case Role::TypeCardButton:
        return QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: 10px; font-size: 14px; color: #1A1A1A; min-height: 192px; } QPushButton:checked { background: %3; border: 4px solid %2; font-weight: bold; }");
    // Values go in by marker number, not by position in the text: text colour, background, border
    // colour, then border width as a bare number, because "px" already follows %4. With "2" as the
    // fourth value the border reads "2px solid". The first value is used again for the border on
    // hover, which has a fixed 3 px.
    case Role::TypeChoiceCard:
        return QStringLiteral("QPushButton { font-size: 13px; font-weight: bold; color: %1; background: %2; border: %4px solid %3; border-radius: 10px; padding: 12px; }QPushButton:hover { border: 3px solid %1; }");
    case Role::TypePage:
        return QStringLiteral("#%1 { background: #F7F9FC; }");
    case Role::UnassignedText:
        return QStringLiteral("font-size: 12px; font-weight: bold; color: #999999;");
    // The hover rule is the only difference from DataGrid, so a change to the shared look of the
    // two grids has to be made in both texts.
    case Role::UnconvGrid:
        return QStringLiteral("QTableView { font-size: 12px; gridline-color: #E8E8E8; }"
                              "QTableView::item { padding: 2px 6px; }"
                              "QHeaderView::section { background: #F0F0F0; border: 1px solid #DDDDDD; padding: 3px 6px; font-size: 11px; font-weight: bold; }"
                              "QHeaderView::section:hover { background: #E0E8F4; }");
    case Role::WarningHint:
        return QStringLiteral("color: #7A5000; background: #FFF8E8; border: 1px solid #E8D0A0; padding: 4px 10px;");
    // Matches only a group box named watch_group, and the title rule repeats that name, so group
    // boxes nested inside keep their normal look.
    case Role::WatchGroup:
        return QStringLiteral("QGroupBox#watch_group { border: 0.5px solid #DDD; border-radius: 4px; margin-top: 8px; padding-top: 8px; }"
                              "QGroupBox#watch_group::title { subcontrol-origin: margin; left: 8px; }");
    case Role::WhiteFooterButton:
        return QStringLiteral("QPushButton { background: white; border: 1px solid #999999; padding: 0px 16px; }");
    case Role::WhitePanel:
        return QStringLiteral("#%1 { background: white; }");
    case Role::WhiteStepButton:
        return QStringLiteral("QPushButton { background: white; border: 1px solid #AAAAAA; padding: 3px 12px; } QPushButton:disabled { color: #AAAAAA; }");
    case Role::WhiteStepButtonSmall:
        return QStringLiteral("QPushButton { font-size: 12px; background: white; border: 1px solid #AAAAAA; padding: 0px 12px; }");
    case Role::WhiteTitle:
        return QStringLiteral("font-size: 15px; font-weight: bold; color: white;");
    case Role::WizardButtonBar:
        return QStringLiteral("#%1{border-top:1px solid #D5DCE6;background:#F7F9FC;}");
    case Role::WizardCancelButton:
        return QStringLiteral("QPushButton { background: white; border: 1px solid #AAAAAA; padding: 4px 16px; font-size: 13px; }");
    // The three Wizard chips share radius, padding and font size; current is the only bold one.
    // They select QLabel and have no effect on other widget types.
    case Role::WizardChipCurrent:
        return QStringLiteral("QLabel { background: #4A90D9; color: white; font-weight: bold; border-radius: 12px; padding: 3px 14px; font-size: 13px; }");
    case Role::WizardChipDone:
        return QStringLiteral("QLabel { background: #C5DFF5; color: #185FA5; border-radius: 12px; padding: 3px 14px; font-size: 13px; }");
    case Role::WizardChipTodo:
        return QStringLiteral("QLabel { background: #DDDDDD; color: #888888; border-radius: 12px; padding: 3px 14px; font-size: 13px; }");
    case Role::WizardCount:
        return QStringLiteral("font-weight:bold;color:#1E6B3C;");
    case Role::WizardHeading:
        return QStringLiteral("font-size: 16px; font-weight: bold; color: #1A3A6A;");
    case Role::WizardLabel:
        return QStringLiteral("font-size: 13px;");
    case Role::WizardNavBar:
        return QStringLiteral("#%1 { background: #ECECEC; border-top: 1px solid #C8C8C8; }");
    case Role::WizardNavButton:
        return QStringLiteral("QPushButton { background: white; border: 1px solid #AAAAAA; padding: 4px 16px; font-size: 13px; } QPushButton:disabled { color: #AAAAAA; }");
    case Role::WizardNote:
        return QStringLiteral("font-size:11px;color:#6B7480;");
    case Role::WizardPanel:
        return QStringLiteral("#%1 { background: #F0F4FA; border: 1px solid #C8D4E8; border-radius: 4px; }");
    case Role::WizardPanelBar:
        return QStringLiteral("#%1 { background: #F0F4FA; border-bottom: 1px solid #C8D4E8; }");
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
    // Reached by a role that has no case above. The empty string makes apply() clear the widget's
    // own sheet, after which it shows the inherited look; no error is raised.
    return {};
}

// Replaces the whole sheet of the widget, so roles do not add up: the last one applied counts, and
// switching state is done by applying the next role. The widget must not be null, since it is used
// at once. Roles that need colours or other values have to go through the overload with a list, as
// this one leaves their markers in the text.
void apply(QWidget* widget, Role role) {
    const QString sheet = style(role);
    // The name is read once. Renaming the widget later leaves the old name in the selector and the
    // rule stops matching; an empty name yields "# { ... }", which is no valid selector. For a
    // non-named role the text goes through untouched, because arg() would put the object name
    // wherever %1 stands.
    widget->setStyleSheet(_is_named(role) ? sheet.arg(widget->objectName()) : sheet);
}

// Fills the markers from the list in order. An empty list returns the stored text as it is, and a
// list that is too short leaves the higher markers in place. For a "#%1" role the first value has
// to be the object name, since the name is not looked up here.
QString style(Role role, const QStringList& values) {
    QString sheet = style(role);
    // arg() replaces the lowest-numbered marker left, at each place it occurs. For TypeCardButton
    // the first pass fills %1, the second both %2, the third %3. Since each pass scans the text
    // already filled in, a value that itself contains something like %2 would be taken for a
    // marker by the next pass. With more values than markers, Qt prints a warning and leaves the
    // text unchanged.
    for (const QString& v : values) sheet = sheet.arg(v);
    return sheet;
}

// Does not consult _is_named() or read the object name, unlike the overload without values. Like
// that one, it needs a non-null widget and replaces the sheet the widget had.
void apply(QWidget* widget, Role role, const QStringList& values) { widget->setStyleSheet(style(role, values)); }

}  // namespace theme
}  // namespace orvane
