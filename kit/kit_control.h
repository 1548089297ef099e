#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace tolvane {

class KitTileProvider;
struct KitTileBoxState;

// Events a control raises. Hover, leave and the tile box's select keep the numbers the
// program's handlers were written against.
enum class KitEventType : int {
  kClick = 1,
  kSelect = 2,
  kUnselect = 3,
  kTextChange = 4,
  kReturn = 5,
  kWindowClose = 6,  // "windowclose", raised on a form's root control (see form.h)
  kMouseLeave = 16,
  kMouseHover = 17,
  kTileSelect = 42,  // a tile box's or list's select: wParam index, lParam previous index
};

struct KitEventArgs {
  KitEventType type = KitEventType::kClick;
  GtkWidget* sender = nullptr;  // the control the event happened on
  std::string senderName;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// Returns true when it handled the event. A click travels on to the handlers of the
// sender's enclosing controls (up to the window's root box) until a handler returns false.
using KitEventHandler = std::function<bool(const KitEventArgs&)>;

// An image a control paints: a key (a skin file relative to the layout's folder, or a
// name put in the image cache) and where inside the control it goes.
struct KitImageRef {
  std::string key;
  bool hasDest = false;
  int dest[4] = {0, 0, 0, 0};  // left, top, right, bottom inside the control
  bool empty() const { return key.empty(); }
};

// What the kit keeps for each control built from a layout (or added in code through a
// layout). Lives as long as the control's widget.
struct KitControl {
  std::string kind;     // the layout element: "Button", "VBox", "VirtualTileBox", ...
  std::string name;
  std::string folder;   // the layout's folder, for images
  GtkWidget* widget = nullptr;   // what the control is (named, painted, shown)
  GtkWidget* content = nullptr;  // where children go (containers)
  GtkWidget* overlay = nullptr;  // where floating children go (containers)
  GtkWidget* text = nullptr;     // the label or entry showing the text, if any
  std::string plainText;
  std::string textId;
  std::string promptTextId;
  std::string promptText;

  bool hasBkColour = false;
  uint32_t bkColour = 0;  // ARGB
  std::string bkColourName;
  KitImageRef bkImage, foreImage, normalImage, hotImage, pushedImage, disabledImage,
      selectedNormalImage, selectedHotImage;
  double borderSize = 0;
  uint32_t borderColour = 0xFF000000u;
  int roundX = 0, roundY = 0;
  std::string fgClass;    // CSS class of the current text colour
  std::string fontClass;  // CSS class of the current font
  std::string normalTextColour, disabledTextColour;
  // State colours (global.xml names): background and text while hot, pushed, selected.
  bool hasHotBk = false, hasPushedBk = false, hasSelectedBk = false;
  uint32_t hotBkColour = 0, pushedBkColour = 0, selectedBkColour = 0;
  std::string hotTextColour, pushedTextColour, selectedTextColour;

  int width = -1, height = -1;  // fixed sizes; -1 free
  bool widthAuto = false, heightAuto = false;  // as wide or high as the content
  bool floating = false;
  int pos[4] = {0, 0, 0, 0};  // a floating control's rectangle in its parent
  bool selected = false;
  int listSelected = -1;  // ListBox: the item selected last
  bool mouse = true;
  bool wantReturn = false;
  bool hot = false;
  bool pushed = false;
  bool suppressTextChange = false;
  std::string group;
  double progress = 0, progressMax = 100;
  uint32_t progressColour = 0xFF199ED8u;

  std::multimap<KitEventType, KitEventHandler> handlers;
  std::unique_ptr<KitTileBoxState> tiles;  // VirtualTileBox only
  // Dies with the control: posted work checks it before touching the widget.
  std::shared_ptr<char> alive = std::make_shared<char>(0);

  KitControl();
  ~KitControl();
};

// The kit's record of `widget`; null for widgets the kit did not build.
KitControl* KitControlOf(GtkWidget* widget);
// Attaches a new record to `widget` (freed with it) and returns it.
KitControl* KitAttachControl(GtkWidget* widget, const std::string& kind);

// Lookup. Exact name, depth first from the root; null when absent.
GtkWidget* KitFindControlInTree(GtkWidget* root, const std::string& name);
// Among the descendants of `container`, the first whose name matches ignoring case.
GtkWidget* KitFindChildControlByName(GtkWidget* container, const std::string& name);
// The nearest enclosing control (not the widget itself); null at the top.
GtkWidget* KitParentControl(GtkWidget* widget);

// A control's rectangle in its window's client coordinates (left, top, right, bottom);
// false for null or foreign widgets and controls not placed yet.
struct KitRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
bool KitGetControlRect(GtkWidget* control, KitRect* out);
// Repaints the control (InvalidateRect on its rectangle).
void KitInvalidateControl(GtkWidget* control);

// Run-time operations; each is a no-op on null or foreign widgets.
void KitSetLabelText(GtkWidget* control, const std::string& text);
// Text from the language table; an empty id goes back to the plain text.
void KitSetLabelTextId(GtkWidget* control, const std::string& id);
std::string KitGetLabelText(GtkWidget* control);
void KitShowControl(GtkWidget* control, bool show);
bool KitIsControlVisible(GtkWidget* control);
void KitEnableControl(GtkWidget* control, bool enable);
bool KitIsControlEnabled(GtkWidget* control);
// Options and check boxes. With `raise_event` the change raises select or unselect (also
// on a disabled option); an option that becomes selected first deselects the others of
// its group in the same window, whose unselect events (when raised) come first.
void KitSelectOption(GtkWidget* control, bool selected, bool raise_event);
bool KitIsOptionSelected(GtkWidget* control);
// Any layout attribute at run time ("selected" raises its event, "class" applies a
// style class).
void KitSetControlAttribute(GtkWidget* control, const std::string& name,
                            const std::string& value);
void KitApplyStyleClass(GtkWidget* control, const std::string& style_class);
// An image string ("a.png" or "file='KEY' dest='l,t,r,b'"); empty clears it.
void KitSetBackgroundImage(GtkWidget* control, const std::string& image);
// A colour name of global.xml; empty clears it.
void KitSetBackgroundColour(GtkWidget* control, const std::string& colour_name);
// In device pixels (see the display scale in kit.h); -1 leaves a side free.
void KitSetFixedSize(GtkWidget* control, int width, int height);
void KitSetProgressValue(GtkWidget* control, double value);
// Rich edit. Setting the text raises no text-change event.
std::string KitEditGetText(GtkWidget* control);
void KitEditSetText(GtkWidget* control, const std::string& text);
// Removes the selected text (WM_CLEAR). Removing text raises one text-change event, as
// the user's delete would; an empty selection changes nothing. False on non-edits.
bool KitEditClearSelection(GtkWidget* control);
// The prompt shown while the edit is empty (by id when one is set, else plain).
std::string KitEditPromptText(GtkWidget* control);
// TabBox: shows page `index` (in layout order); false when there is no such page.
bool KitTabBoxSelectPage(GtkWidget* control, int index);
int KitTabBoxSelectedPage(GtkWidget* control);

// Events.
void KitAttachEventHandler(GtkWidget* control, KitEventType type, KitEventHandler handler);
void KitAttachClickHandler(GtkWidget* control, KitEventHandler handler);
void KitAttachSelectHandler(GtkWidget* control, KitEventHandler handler);
void KitAttachUnselectHandler(GtkWidget* control, KitEventHandler handler);
void KitAttachTextChangeHandler(GtkWidget* control, KitEventHandler handler);
void KitAttachReturnKeyHandler(GtkWidget* control, KitEventHandler handler);
// Raises an event on `control` with any parameters (clicks travel up as described
// above). Returns false when a handler returned false.
bool KitRaiseEvent(GtkWidget* control, KitEventType type, uintptr_t wParam = 0,
                   intptr_t lParam = 0);

}  // namespace tolvane
