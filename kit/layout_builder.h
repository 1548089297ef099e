#pragma once

#include <map>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace tolvane {

// The layout's Window element.
struct KitWindowFrame {
  int width = 0;
  int height = 0;
  int caption = 0;  // height of the drag strip at the top
  bool fixed = false;  // mininfo == maxinfo == size
  int roundX = 0, roundY = 0;
  bool shadow = true;
};

struct KitBuiltLayout {
  KitWindowFrame frame;
  GtkWidget* root = nullptr;  // floating reference until packed
  std::map<std::string, GtkWidget*> named;
  // Elements the builder did not know; each became a plain area and was logged.
  std::vector<std::string> unknownKinds;
};

// Parses a layout document and builds its controls as GTK widgets (see kit_control.h
// for what each control keeps):
//   containers  Box, VBox, HBox, TabBox, ListBox (a scrolling vertical list),
//               VirtualTileBox, ListContainerElement, MenuElement;
//   leaves      Control, Label, Button, Option, CheckBox, RichEdit, Progress, Animation;
//   Include     source="file.xml" (count="n"): another layout's controls in place.
// Other elements become plain areas and are reported (stderr, KitBuiltLayout).
// A style class (class="...") is applied first, then the element's own attributes in
// their order. Images are found relative to `folder` (the layout's folder under the
// resource root). False when the text is no layout, or when the Window element has no
// size and `need_size` is set.
bool KitBuildLayout(const std::string& xml, KitBuiltLayout* out);
bool KitBuildLayout(const std::string& xml, const std::string& folder, bool need_size,
                    KitBuiltLayout* out);

// Fills `box` (a container control) from a skin file "folder/file.xml" relative to the
// resource root: the file's top element (inside an optional Window element) becomes a
// control inside the box, with its name and attributes, holding its children. False
// when the file is missing or no layout.
bool KitFillBoxFromLayout(GtkWidget* box, const std::string& file);

// A new ListContainerElement control (a tile or list item) to fill from a layout.
GtkWidget* KitNewListElement();

// The failure box a window or menu whose layout cannot load shows (and the same line on
// stderr); `path` is the layout's full path.
inline constexpr const char* kKitLayoutErrorTitle = "Duilib";
void KitShowLayoutError(const std::string& path);

// "a,b,c,d" into up to four ints (fractions are dropped); returns how many were read.
int KitParseIntList(const std::string& text, int* values, int max);

}  // namespace tolvane
