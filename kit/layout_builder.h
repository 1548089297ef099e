#pragma once

#include <map>
#include <string>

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
};

// Parses a layout document and builds its controls as GTK widgets: VBox/HBox/Box (and
// unknown containers) as boxes, Label, Button, Control; attributes name, width, height,
// margin, text, textid (through the language table), font (a global font id), bkcolor,
// normaltextcolor, align, visible and class (a global style class, applied first).
// False when the text is no layout.
bool KitBuildLayout(const std::string& xml, KitBuiltLayout* out);

// "a,b,c,d" into up to four ints (fractions are dropped); returns how many were read.
int KitParseIntList(const std::string& text, int* values, int max);

}  // namespace tolvane
