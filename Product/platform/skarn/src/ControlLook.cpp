/*
 * Turns a control's attribute text into a ControlLook record that painting and layout read later.
 * ParseLook fills each field through small helpers: flags, integers with a fallback, colours kept
 * together with their text, frame sequences, column widths and the flow mode. Images are stored by
 * name only, and LookImage::Get resolves them on first use. UseColour later turns a stored
 * LookColour into a colour and logs malformed text under a key built from the attribute and the
 * text. ForEachControl walks a control tree depth-first, visiting each parent before its children.
 */
#include "ControlLook.h"

#include <algorithm>

#include "Resources.h"

namespace skarn_detail {
namespace {

// Strip used for a check box when bk.image is empty (see ParseLook).
constexpr const wchar_t* kCheckBoxImage = L"#Common_CheckBox";

// An absent or empty attribute counts as false without calling ParseBool; otherwise ParseBool's
// result is used.
bool Flag(const CControlUI& c, const wchar_t* name) {
    const std::wstring v = c.GetAttribute(name);
    return !v.empty() && ParseBool(v);
}

// Falls back when the text is empty or ParseInt rejects it; a parsed value is cast from long long
// to int.
int IntOr(const CControlUI& c, const wchar_t* name, int fallback) {
    long long v = 0;
    const std::wstring text = c.GetAttribute(name);
    return !text.empty() && ParseInt(text, v) ? static_cast<int>(v) : fallback;
}

// The text is kept even when parsing fails, so UseColour can tell an unset colour (empty text,
// silent) from a malformed one (text present, valid false, logged).
LookColour ColourOf(const CControlUI& c, const wchar_t* name) {
    LookColour colour;
    colour.text = c.GetAttribute(name);
    colour.valid = !colour.text.empty() && ParseColour(colour.text, colour.colour);
    return colour;
}

// "0,1,2,0": the frame for normal, hot, pushed, disabled.
std::vector<int> Sequence(const std::wstring& text) {
    std::vector<int> seq;
    // -1 means no digit yet in the current field, so an empty field such as the middle of "1,,3"
    // adds nothing and gives {1,3}.
    int value = -1;
    // The appended comma flushes the last number. Characters that are neither digits nor commas
    // are skipped without ending the number: "12, 3" gives {12,3}, but "1 2" gives {12}.
    for (wchar_t ch : text + L",") {
        if (ch >= L'0' && ch <= L'9')
            value = (value < 0 ? 0 : value * 10) + (ch - L'0');
        else if (ch == L',') {
            if (value >= 0) seq.push_back(value);
            value = -1;
        }
    }
    return seq;
}

// "w0,w1,...": false when a width is not a number or negative.
bool Columns(const std::wstring& text, std::vector<int>& widths) {
    std::size_t start = 0;
    // Empty text returns true with no widths. The test start <= size lets the field after a
    // trailing comma be checked too. Example: "10,20" takes "10" up to comma 2, then "20" from 3
    // to the end, giving {10,20}.
    while (!text.empty() && start <= text.size()) {
        const std::size_t comma = text.find(L',', start);
        long long v = 0;
        if (!ParseInt(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start), v) ||
            v < 0) {
            // Any bad or negative field empties the whole list, so the caller never sees a partial
            // set of widths.
            widths.clear();
            return false;
        }
        widths.push_back(static_cast<int>(v));
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    return true;
}

// The lowered text is always stored. Empty text leaves flow at None. An unrecognised word sets
// modeUnknown and also leaves flow at None, so the problem can be reported where the mode is used.
void ParseMode(const std::wstring& mode, ControlLook& look) {
    look.modeText = mode;
    if (mode.empty()) return;
    if (mode == L"lefttoright" || mode == L"horizontal")
        look.flow = Flow::LeftToRight;
    else if (mode == L"righttoleft")
        look.flow = Flow::RightToLeft;
    else if (mode == L"toptobottom" || mode == L"vertical")
        look.flow = Flow::TopToBottom;
    else
        look.modeUnknown = true;
}

}  // namespace

const std::shared_ptr<cairo_surface_t>& LookImage::Get() const {
    // A missing one is looked for again next time: a file (a thumbnail being fetched) may
    // be there by then.
    if (!m_surface && !m_name.empty()) m_surface = FindImage(m_name);
    // m_surface is mutable so this const getter can cache. The reference is to that member: it is
    // null while the name is empty or FindImage finds nothing, and once it is set FindImage is not
    // called again.
    return m_surface;
}

std::unique_ptr<ControlLook> ParseLook(const CControlUI& c) {
    auto look = std::make_unique<ControlLook>();
    // Records the resource generation these images and fonts belong to.
    look->generation = Resources().GetGeneration();

    look->bkColour = ColourOf(c, L"bk.color");
    const std::wstring image = c.GetAttribute(L"bk.image");
    look->bkImage = LookImage(image);
    look->bkDefaultImage = LookImage(c.GetAttribute(L"bkDefault.image"));
    // A check box draws bk.image when one is given, otherwise the shared kCheckBoxImage strip.
    look->checkImage = LookImage(image.empty() ? kCheckBoxImage : image);
    look->foreImage = LookImage(c.GetAttribute(L"fore.image"));
    const std::wstring sequence = c.GetAttribute(L"bk.imgseq");
    look->imageSequence = Sequence(sequence);
    if (!look->imageSequence.empty())
        look->sequenceFrames = *std::max_element(look->imageSequence.begin(), look->imageSequence.end()) + 1;
    for (wchar_t ch : sequence) {
        // Counts single digits rather than parsed numbers: "0,12" gives sequenceFrames 13 but
        // measuredFrames 3 (largest digit 2, plus one).
        if (ch >= L'0' && ch <= L'9') look->measuredFrames = std::max(look->measuredFrames, ch - L'0' + 1);
    }
    look->stretch = Flag(c, L"bk.stretch");
    ParseInt(c.GetAttribute(L"frames"), look->animationFrames);

    look->font = c.GetAttribute(L"txt.font");
    look->textColour = ColourOf(c, L"txt.textcolor");
    const std::wstring align = Lower(c.GetAttribute(L"txt.halign"));
    // Empty or unrecognised text gives -1, meaning the kind's own alignment; both "center" and
    // "centre" give 1.
    look->halign = align == L"left" ? 0 : align == L"center" || align == L"centre" ? 1 : align == L"right" ? 2 : -1;
    const std::wstring valign = Lower(c.GetAttribute(L"txt.valign"));
    // Anything other than top or bottom, including empty text, gives 1.
    look->valign = valign == L"top" ? 0 : valign == L"bottom" ? 2 : 1;
    look->underline = Flag(c, L"txt.underline");
    look->endEllipsis = Flag(c, L"txt.endellipsis");
    look->wrap = Flag(c, L"txt.wrap");

    // hasMaxWidth follows the presence of the text, so a non-numeric maxwidth gives hasMaxWidth
    // true with maxWidth -1.
    look->hasMaxWidth = !c.GetAttribute(L"maxwidth").empty();
    look->maxWidth = IntOr(c, L"maxwidth", -1);
    look->sizeWithContent = Flag(c, L"sizewithcontent");
    look->itemHeight = IntOr(c, L"itemheight", -1);
    look->columnsText = c.GetAttribute(L"columns");
    // Empty columns text parses as valid with no widths, so columnsBad stays false.
    look->columnsBad = !Columns(look->columnsText, look->columns);
    ParseMode(Lower(c.GetAttribute(L"mode")), *look);
    // Only the exact text "0" switches these off; any other value leaves them false.
    look->noScrollBar = c.GetAttribute(L"vscrollbar") == L"0";
    look->noItemState = c.GetAttribute(L"EnableItemState") == L"0";
    look->maskColumns = !c.GetAttribute(L"MaskCols").empty();
    return look;
}

bool UseColour(const CControlUI& control, const wchar_t* attribute, const LookColour& colour, Colour& out) {
    // An unset attribute returns false without logging, and out is left unchanged.
    if (colour.text.empty()) return false;
    if (colour.valid) {
        out = colour.colour;
        return true;
    }
    // The key passed to LogOnce joins the attribute and the text; out is not written on this path.
    LogOnce(std::wstring(L"colour:") + attribute + L":" + colour.text,
            L"malformed colour \"" + colour.text + L"\" in " + attribute + L" of \"" + control.GetId() + L"\"");
    return false;
}

void ForEachControl(CControlUI* root, void (*visit)(CControlUI*)) {
    if (root == nullptr) return;
    // Pre-order: the visitor runs on a parent before its children, and GetCount is read again on
    // each pass of the loop.
    visit(root);
    if (CContainerUI* container = root->AsContainer()) {
        for (int i = 0; i < container->GetCount(); ++i) ForEachControl(container->GetItemAt(i), visit);
    }
}

}  // namespace skarn_detail
