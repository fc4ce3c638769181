// A control's looks parsed from its attribute text once (colours, images, fonts and text
// alignment, strips, the sizes the layout reads), kept with the control until an
// attribute, its style, the language or the skin changes. The attributes themselves stay
// as given. Problems in the text (a malformed colour, an unknown mode) are noted here and
// logged where the value is used, as before, so a control never painted logs nothing.
#pragma once
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "Looks.h"
#include "skarn/CControlUI.h"

namespace skarn_detail {

enum class Flow { None, LeftToRight, RightToLeft, TopToBottom };

// An image by name, looked up when first drawn (so a kind that never draws it never
// reports it missing) and kept once found.
class LookImage {
public:
    LookImage() = default;
    explicit LookImage(std::wstring name) : m_name(std::move(name)) {}
    const std::wstring& Name() const { return m_name; }
    const std::shared_ptr<cairo_surface_t>& Get() const;

private:
    std::wstring m_name;
    mutable std::shared_ptr<cairo_surface_t> m_surface;
};

// A colour attribute: its text, and the colour when the text is one.
struct LookColour {
    std::wstring text;
    Colour colour;
    bool valid = false;
};

struct ControlLook {
    unsigned generation = 0;  // of the packs the images and fonts were looked up in

    LookColour bkColour;             // bk.color
    LookImage bkImage;               // bk.image
    LookImage bkDefaultImage;        // bkDefault.image
    LookImage checkImage;            // a check box's strip: bk.image or the packs' own
    LookImage foreImage;             // fore.image
    std::vector<int> imageSequence;  // bk.imgseq: frame per look state
    int sequenceFrames = 1;          // frames of that strip (largest index + 1)
    int measuredFrames = 1;          // frames a measure counts (largest digit + 1)
    bool stretch = false;            // bk.stretch
    long long animationFrames = 1;   // frames

    std::wstring font;         // txt.font
    LookColour textColour;     // txt.textcolor
    int halign = -1;           // txt.halign: 0 left, 1 centre, 2 right; -1 the kind's own
    int valign = 1;            // txt.valign
    bool underline = false;    // txt.underline
    bool endEllipsis = false;  // txt.endellipsis
    bool wrap = false;         // txt.wrap

    bool hasMaxWidth = false;  // maxwidth given (long text then ends in "...")
    int maxWidth = -1;         // maxwidth as a number, -1 when none
    bool sizeWithContent = false;
    int itemHeight = -1;       // itemheight, -1 when none
    std::wstring columnsText;  // columns, as given
    std::vector<int> columns;  // its widths; empty when none or malformed
    bool columnsBad = false;
    std::wstring modeText;  // mode, in lower case
    Flow flow = Flow::None;
    bool modeUnknown = false;
    bool noScrollBar = false;  // vscrollbar="0"
    bool noItemState = false;  // EnableItemState="0"
    bool maskColumns = false;  // MaskCols given
};

// Parses the looks of a control from its attributes.
std::unique_ptr<ControlLook> ParseLook(const CControlUI& control);

// The colour of a colour attribute, logging a malformed one once; false when there is none.
bool UseColour(const CControlUI& control, const wchar_t* attribute, const LookColour& colour, Colour& out);

// Every control of a tree (the root first), also the rows out of a table's view.
void ForEachControl(CControlUI* root, void (*visit)(CControlUI*));

}  // namespace skarn_detail
