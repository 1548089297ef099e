/*
 * Applies skin layout attributes to a control's KitControl record and its GTK widgets.
 * KitApplyControlAttribute offers each key and value to four groups in turn (layout, look, text,
 * state) and stops at the first group that knows the key; a key no group knows is dropped without
 * notice. Look keys queue a redraw of the widget, and the plain text keys call KitStyleUpdateText.
 * The `building` flag splits construction from run time: while building, a hidden control is
 * marked no-show-all, "selected" is only stored and "class" is skipped. A style class from the
 * global resources is parsed back into attribute pairs and replayed as run-time attributes.
 */
#include "kit/control_attributes.h"

#include <gtk/gtk.h>
#include <pugixml.hpp>

#include <cstdlib>

#include "kit/control_style.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/image_cache.h"
#include "kit/layout_builder.h"
#include "kit/tile_box.h"

namespace tolvane {
namespace {

// Only the exact strings "true" and "1" count; "True", "yes" and the empty string are all false.
bool IsTrue(const std::string& v) { return v == "true" || v == "1"; }

// A colour name of global.xml or "#AARRGGBB".
bool LookupColour(const std::string& name, uint32_t* argb) {
  // A leading '#' is parsed as a literal colour. Any other name is looked up among the global.xml
  // colours, and when the name is not there *argb is left unchanged.
  if (!name.empty() && name[0] == '#') return KitParseColour(name, argb);
  const auto& colours = KitGetGlobalResources().colours;
  auto it = colours.find(name);
  if (it == colours.end()) return false;
  *argb = it->second;
  return true;
}

void SetMargins(GtkWidget* w, const std::string& value) {
  int m[4] = {0, 0, 0, 0};
  // All four numbers must parse or no margin changes. They are applied in the order start, top,
  // end, bottom, each passed through KitScaled.
  if (w == nullptr || KitParseIntList(value, m, 4) != 4) return;
  gtk_widget_set_margin_start(w, KitScaled(m[0]));
  gtk_widget_set_margin_top(w, KitScaled(m[1]));
  gtk_widget_set_margin_end(w, KitScaled(m[2]));
  gtk_widget_set_margin_bottom(w, KitScaled(m[3]));
}

// Any other value, "left" and "top" among them, maps to the start edge.
GtkAlign Align(const std::string& v) {
  if (v == "center") return GTK_ALIGN_CENTER;
  if (v == "right" || v == "bottom") return GTK_ALIGN_END;
  return GTK_ALIGN_START;
}

void SetSize(KitControl* c, const std::string& value, bool width) {
  int& fixed = width ? c->width : c->height;
  bool& automatic = width ? c->widthAuto : c->heightAuto;
  // "auto" sets the auto flag; both "auto" and "stretch" leave the fixed size at -1, which GTK
  // reads as no request. Only a positive integer gives a size, so "0" also yields -1.
  automatic = value == "auto";
  int v[1] = {-1};
  fixed = (!automatic && value != "stretch" && KitParseIntList(value, v, 1) == 1 && v[0] > 0)
              ? KitScaled(v[0])
              : -1;
  // Both dimensions are requested again, so setting the width keeps a height set earlier.
  gtk_widget_set_size_request(c->widget, c->width, c->height);
}

void SetTextAlign(KitControl* c, const std::string& value) {
  if (c->text == nullptr) return;
  // The match is by substring and "center" is tested first, so "rightcenter" centres the text. The
  // vertical words affect labels only, and a value with neither keeps the current yalign.
  const float x = value.find("center") != std::string::npos  ? 0.5f
                  : value.find("right") != std::string::npos ? 1.0f
                                                             : 0.0f;
  if (GTK_IS_LABEL(c->text)) {
    gtk_label_set_xalign(GTK_LABEL(c->text), x);
    if (value.find("top") != std::string::npos) gtk_label_set_yalign(GTK_LABEL(c->text), 0.0f);
    if (value.find("bottom") != std::string::npos) gtk_label_set_yalign(GTK_LABEL(c->text), 1.0f);
  } else if (GTK_IS_ENTRY(c->text)) {
    gtk_entry_set_alignment(GTK_ENTRY(c->text), x);
  }
}

void SetMultiline(KitControl* c, bool multi) {
  // With wrapping on there is no ellipsis; a single-line label is cut with an ellipsis at its end.
  if (c->text == nullptr || !GTK_IS_LABEL(c->text)) return;
  gtk_label_set_line_wrap(GTK_LABEL(c->text), multi ? TRUE : FALSE);
  gtk_label_set_ellipsize(GTK_LABEL(c->text), multi ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
}

bool SetImage(KitControl* c, const std::string& key, const std::string& value) {
  KitImageRef* ref = key == "bkimage"               ? &c->bkImage
                     : key == "foreimage"           ? &c->foreImage
                     : key == "normalimage"         ? &c->normalImage
                     : key == "hotimage"            ? &c->hotImage
                     : key == "pushedimage"         ? &c->pushedImage
                     : key == "disabledimage"       ? &c->disabledImage
                     : key == "selectednormalimage" ? &c->selectedNormalImage
                     : key == "selectedhotimage"    ? &c->selectedHotImage
                                                    : nullptr;
  // Returning false for a key that names no image lets ApplyLookAttribute go on to the border
  // keys.
  if (ref == nullptr) return false;
  KitParseImageString(value, ref);
  return true;
}

// A floating control sits at pos (l,t,r,b) in its parent; "float" and "pos" may come in
// either order.
void PlaceFloating(KitControl* c) {
  // Both "float" and "pos" call this, so whichever of them comes second does the placing. A
  // control that is not floating keeps its pos values without being moved.
  if (!c->floating) return;
  gtk_widget_set_margin_start(c->widget, KitScaled(c->pos[0]));
  gtk_widget_set_margin_top(c->widget, KitScaled(c->pos[1]));
  // A size is set only when right exceeds left and bottom exceeds top. For example, pos
  // 10,20,110,70 gives 100 by 50 before scaling. Each edge is scaled on its own, so width and
  // height are differences of scaled edges.
  if (c->pos[2] > c->pos[0] && c->pos[3] > c->pos[1]) {
    c->width = KitScaled(c->pos[2]) - KitScaled(c->pos[0]);
    c->height = KitScaled(c->pos[3]) - KitScaled(c->pos[1]);
    gtk_widget_set_size_request(c->widget, c->width, c->height);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> KitStyleClassAttributes(const std::string& cls) {
  std::vector<std::pair<std::string, std::string>> attrs;
  const auto& classes = KitGetGlobalResources().classes;
  auto it = classes.find(cls);
  if (it == classes.end()) return attrs;
  pugi::xml_document doc;
  // A class is stored as raw attribute text. Wrapping it in an element lets pugixml read it, so
  // `width="10"` becomes `<c width="10"/>`. Text that does not parse yields an empty list.
  const std::string wrapped = "<c " + it->second + "/>";
  if (!doc.load_buffer(wrapped.data(), wrapped.size())) return attrs;
  for (auto a : doc.first_child().attributes()) attrs.emplace_back(a.name(), a.as_string());
  return attrs;
}

namespace {

// Name, size, place and presence.
bool ApplyLayoutAttribute(KitControl* c, const std::string& key, const std::string& value,
                          bool building) {
  GtkWidget* w = c->widget;
  if (key == "name") {
    c->name = value;
    gtk_widget_set_name(w, value.c_str());
  } else if (key == "width" || key == "height") {
    SetSize(c, value, key == "width");
  } else if (key == "padding") {
    SetMargins(c->content, value);
  } else if (key == "margin") {
    SetMargins(w, value);
  } else if (key == "childmargin") {
    // A negative or non-numeric value becomes 0, since atoi returns 0 for text that is not a
    // number.
    const int m = KitScaled(std::max(0, std::atoi(value.c_str())));
    if (c->tiles) {
      c->tiles->childMargin = m;
      // While building, only the field is set; the tile box is refreshed only at run time.
      if (!building) KitTileBoxRefresh(w);
    } else if (c->content != nullptr && GTK_IS_BOX(c->content)) {
      gtk_box_set_spacing(GTK_BOX(c->content), m);
    }
  } else if (key == "float") {
    c->floating = IsTrue(value);
    PlaceFloating(c);
  } else if (key == "pos") {
    // The count of parsed numbers is ignored, so entries that do not parse keep their earlier
    // values.
    KitParseIntList(value, c->pos, 4);
    PlaceFloating(c);
  } else if (key == "halign") {
    gtk_widget_set_halign(w, Align(value));
  } else if (key == "valign") {
    gtk_widget_set_valign(w, Align(value));
  } else if (key == "visible") {
    if (building) {
      // no-show-all keeps a later gtk_widget_show_all from revealing a control that starts hidden.
      gtk_widget_set_no_show_all(w, IsTrue(value) ? FALSE : TRUE);
      if (!IsTrue(value)) gtk_widget_hide(w);
    } else {
      KitShowControl(w, IsTrue(value));
    }
  } else if (key == "itemsize") {
    int s[2] = {0, 0};
    if (KitParseIntList(value, s, 2) == 2) KitTileBoxSetItemSize(w, KitScaled(s[0]), KitScaled(s[1]));
  } else {
    return false;
  }
  return true;
}

// Colours, images, border, alpha, progress.
bool ApplyLookAttribute(KitControl* c, const std::string& key, const std::string& value) {
  GtkWidget* w = c->widget;
  if (key == "bkcolor") {
    c->bkColourName = value;
    // The name is kept even when the lookup fails; hasBkColour records whether it resolved.
    c->hasBkColour = LookupColour(value, &c->bkColour);
  } else if (key == "hotbkcolor" || key == "pushedbkcolor" || key == "selectedbkcolor") {
    const bool hot = key == "hotbkcolor", pushed = key == "pushedbkcolor";
    uint32_t& colour = hot ? c->hotBkColour : pushed ? c->pushedBkColour : c->selectedBkColour;
    bool& has = hot ? c->hasHotBk : pushed ? c->hasPushedBk : c->hasSelectedBk;
    has = LookupColour(value, &colour);
  } else if (key == "dest") {
    // The destination rectangle counts only when all four numbers parse.
    c->bkImage.hasDest = KitParseIntList(value, c->bkImage.dest, 4) == 4;
  } else if (SetImage(c, key, value)) {
  } else if (key == "bordersize") {
    // The width is multiplied by KitDisplayScale()/100, and a negative value becomes 0. For
    // example, 2 at a scale of 150 gives 3.
    c->borderSize = std::max(0.0, std::strtod(value.c_str(), nullptr)) * KitDisplayScale() / 100;
  } else if (key == "bordercolor") {
    // A colour that cannot be resolved leaves the previous border colour.
    LookupColour(value, &c->borderColour);
  } else if (key == "borderround") {
    int r[2] = {0, 0};
    const int n = KitParseIntList(value, r, 2);
    c->roundX = KitScaled(r[0]);
    // One number serves for both radii, so "6" gives 6 and 6 before scaling. With no numbers
    // parsed, both radii are 0.
    c->roundY = KitScaled(n == 2 ? r[1] : r[0]);
  } else if (key == "alpha") {
    // Alpha 0 to 255 maps onto opacity 0 to 1, so 128 gives about 0.5.
    gtk_widget_set_opacity(w, std::clamp(std::atoi(value.c_str()), 0, 255) / 255.0);
  } else if (key == "value") {
    c->progress = std::strtod(value.c_str(), nullptr);
  } else if (key == "max") {
    c->progressMax = std::strtod(value.c_str(), nullptr);
  } else if (key == "progresscolor") {
    LookupColour(value, &c->progressColour);
  } else {
    return false;
  }
  // Every look key that is recognized reaches this line, the image keys handled by the empty
  // branch among them.
  gtk_widget_queue_draw(w);
  return true;
}

// Text, its font, colour and alignment, and the rich edit's prompt.
bool ApplyTextAttribute(KitControl* c, const std::string& key, const std::string& value) {
  if (key == "text") {
    c->plainText = value;
  } else if (key == "textid") {
    c->textId = value;
  } else if (key == "prompttext") {
    c->promptText = value;
  } else if (key == "prompttextid") {
    c->promptTextId = value;
  } else if (key == "font") {
    // Font, colour, alignment and wrap changes return early without KitStyleUpdateText; only the
    // text and prompt fields fall through to it.
    KitStyleSwapClass(c->text, &c->fontClass, "kit-font-", value);
    return true;
  } else if (key == "normaltextcolor" || key == "disabledtextcolor" ||
             key == "hottextcolor" || key == "pushedtextcolor" || key == "selectedtextcolor") {
    std::string* colour = key == "normaltextcolor"     ? &c->normalTextColour
                          : key == "disabledtextcolor" ? &c->disabledTextColour
                          : key == "hottextcolor"      ? &c->hotTextColour
                          : key == "pushedtextcolor"   ? &c->pushedTextColour
                                                       : &c->selectedTextColour;
    *colour = value;
    KitStyleUpdateTextColour(c);
    return true;
  } else if (key == "align") {
    SetTextAlign(c, value);
    return true;
  } else if (key == "multiline" || key == "singleline") {
    // "multiline=false" and "singleline=true" both turn wrapping off.
    SetMultiline(c, IsTrue(value) == (key == "multiline"));
    return true;
  } else {
    return false;
  }
  KitStyleUpdateText(c);
  return true;
}

// Input and selection state.
bool ApplyStateAttribute(KitControl* c, const std::string& key, const std::string& value,
                         bool building) {
  GtkWidget* w = c->widget;
  if (key == "class") {
    if (!building) KitApplyStyleClass(w, value);
  } else if (key == "enabled") {
    KitEnableControl(w, IsTrue(value));
  } else if (key == "mouse") {
    c->mouse = IsTrue(value);
  } else if (key == "selected") {
    if (building) {
      c->selected = IsTrue(value);
    } else {
      KitSelectOption(w, IsTrue(value), true);
    }
  } else if (key == "group") {
    c->group = value;
  } else if (key == "wantreturnmsg") {
    c->wantReturn = IsTrue(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void KitApplyControlAttribute(KitControl* c, const std::string& key, const std::string& value,
                              bool building) {
  // The || chain stops at the first group that takes the key, so a key known to two groups is
  // applied only by the first. The result is dropped, so an unknown key has no effect.
  ApplyLayoutAttribute(c, key, value, building) || ApplyLookAttribute(c, key, value) ||
      ApplyTextAttribute(c, key, value) || ApplyStateAttribute(c, key, value, building);
}

void KitSetControlAttribute(GtkWidget* control, const std::string& name,
                            const std::string& value) {
  KitControl* c = KitControlOf(control);
  // KitControlOf returns null for a widget that has no KitControl, and the call then does nothing.
  if (c != nullptr) KitApplyControlAttribute(c, name, value, false);
}

void KitApplyStyleClass(GtkWidget* control, const std::string& style_class) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  // The class's attributes are applied in their written order as run-time changes, so a later one
  // overrides an earlier one for the same key.
  for (const auto& [key, value] : KitStyleClassAttributes(style_class)) {
    KitApplyControlAttribute(c, key, value, false);
  }
}

void KitSetBackgroundImage(GtkWidget* control, const std::string& image) {
  KitSetControlAttribute(control, "bkimage", image);
}

void KitSetBackgroundColour(GtkWidget* control, const std::string& colour_name) {
  KitSetControlAttribute(control, "bkcolor", colour_name);
}

void KitSetFixedSize(GtkWidget* control, int width, int height) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  // Unlike the "width" attribute, these values are used as given, with no KitScaled; zero or a
  // negative value clears the request to -1.
  c->width = width > 0 ? width : -1;
  c->height = height > 0 ? height : -1;
  gtk_widget_set_size_request(control, c->width, c->height);
}

void KitSetProgressValue(GtkWidget* control, double value) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  // No check against progressMax is made here; the new value shows at the next draw.
  c->progress = value;
  gtk_widget_queue_draw(control);
}

}  // namespace tolvane
