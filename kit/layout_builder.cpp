/*
 * Turns an XML layout into a GTK widget tree of kit controls. Build makes one control per element
 * with NewControl, applies its style-class and own attributes and recurses through AddChildren,
 * which hands each built child to Pack and expands Include elements from other files. Pack places
 * a child over its parent's overlay or along its content box or stack. KitBuildLayout reads the
 * Window element's frame numbers and builds its children under a new root; KitFillBoxFromLayout
 * builds one file's top control into an existing box. All building goes through one BuildContext
 * per call and is meant for the UI thread.
 */
#include "kit/layout_builder.h"

#include <gtk/gtk.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "kit/control_attributes.h"
#include "kit/control_style.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/kit_control.h"
#include "kit/ui_thread.h"
#include "kit/resources.h"
#include "kit/tile_box.h"

namespace tolvane {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Style class first, then the element's own attributes in their order (the element wins).
Attrs Attributes(const pugi::xml_node& node) {
  Attrs attrs = KitStyleClassAttributes(node.attribute("class").as_string());
  for (auto a : node.attributes()) attrs.emplace_back(a.name(), a.as_string());
  return attrs;
}

// The last matching pair wins, so an element's own attribute overrides its class's; an absent key
// gives "".
std::string Get(const Attrs& attrs, const char* key) {
  std::string value;
  for (const auto& [k, v] : attrs) {
    if (k == key) value = v;
  }
  return value;
}

// Kinds in neither list are still built, as a plain area, after Build reports them.
bool IsLeafKind(const std::string& kind) {
  return kind == "Control" || kind == "Label" || kind == "Button" || kind == "Option" ||
         kind == "CheckBox" || kind == "RichEdit" || kind == "Progress" || kind == "Animation";
}

bool IsContainerKind(const std::string& kind) {
  return kind == "Box" || kind == "VBox" || kind == "HBox" || kind == "TabBox" ||
         kind == "ListBox" || kind == "VListBox" || kind == "VirtualTileBox" ||
         kind == "ListContainerElement" || kind == "MenuElement" || kind == "Window";
}

// Labels cut long text with an ellipsis at the end and start at the left; button-like controls
// recentre theirs.
GtkWidget* NewLabel() {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

// An event box (hover, clicks) holding an overlay (floating children) over `content`.
KitControl* NewContainer(const std::string& kind, GtkWidget* content, bool mouse) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  GtkWidget* outer = overlay;
  // With the mouse off the overlay itself becomes the outer widget, with no event box of its own.
  if (mouse) {
    outer = gtk_event_box_new();
    // A hidden event-box window takes pointer input but paints nothing, so the parent's background
    // shows through.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(outer), FALSE);
    gtk_container_add(GTK_CONTAINER(outer), overlay);
  }
  KitControl* c = KitAttachControl(outer, kind);
  c->content = content;
  c->overlay = overlay;
  return c;
}

KitControl* NewControl(const std::string& kind, const Attrs& attrs) {
  // The mouse stays on unless the value is exactly "false"; "0" or "no" keep it on.
  const bool mouse = Get(attrs, "mouse") != "false";
  // HBox is checked before the general container case, which would give it a vertical box.
  if (kind == "HBox") return NewContainer(kind, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), mouse);
  if (kind == "TabBox") {
    GtkWidget* stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
    return NewContainer(kind, stack, mouse);
  }
  // Lists get no overlay and no event box whatever their mouse attribute, so Pack lays out even
  // their floating children along the inner box.
  if (kind == "ListBox" || kind == "VListBox") {
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(scroll), box);
    KitControl* c = KitAttachControl(scroll, kind);
    c->content = box;
    return c;
  }
  if (kind == "VirtualTileBox") {
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    KitControl* c = KitAttachControl(scroll, kind);
    KitTileBoxInit(scroll);
    return c;
  }
  if (IsContainerKind(kind)) {
    return NewContainer(kind, gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), mouse);
  }
  if (kind == "Label") {
    GtkWidget* label = NewLabel();
    KitControl* c = KitAttachControl(label, kind);
    c->text = label;
    return c;
  }
  if (kind == "Button" || kind == "Option" || kind == "CheckBox") {
    GtkWidget* label = NewLabel();
    gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
    GtkWidget* w = nullptr;
    if (mouse) {
      w = gtk_button_new();
      gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
      // A click on the button does not move keyboard focus to it.
      gtk_widget_set_focus_on_click(w, FALSE);
    } else {
      w = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);  // the pointer passes to the parent
    }
    gtk_container_add(GTK_CONTAINER(w), label);
    KitControl* c = KitAttachControl(w, kind);
    c->text = label;
    return c;
  }
  if (kind == "RichEdit") {
    GtkWidget* w = nullptr;
    // Only exactly "true" gives a wrapping text view; any other value gives a frameless
    // single-line entry.
    if (Get(attrs, "multiline") == "true") {
      w = gtk_text_view_new();
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(w), GTK_WRAP_WORD_CHAR);
    } else {
      w = gtk_entry_new();
      gtk_entry_set_has_frame(GTK_ENTRY(w), FALSE);
    }
    KitControl* c = KitAttachControl(w, kind);
    c->text = w;
    return c;
  }
  // Control, Progress, Animation and kinds the kit does not know: a plain painted area.
  GtkWidget* w = nullptr;
  // Progress never gets an event box, even with the mouse on.
  if (mouse && kind != "Progress") {
    w = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(w), FALSE);
  } else {
    w = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  }
  return KitAttachControl(w, kind);
}

// What one build pass carries: where images and includes are found, what to report.
struct BuildContext {
  // Copied into every control built, and used as the second place Include looks for a file.
  std::string folder;
  KitBuiltLayout* out = nullptr;  // may be null
  // Nesting level of Include elements, capped at 8 by Include.
  int includeDepth = 0;
};

void AddChildren(KitControl* parent, const pugi::xml_node& node, BuildContext& ctx);

// Puts a built child into its container: floating ones over it, others along it.
void Pack(KitControl* parent, GtkWidget* child) {
  // The child comes from Build, which always attaches a control to the widget it returns.
  KitControl* c = KitControlOf(child);
  if (c->floating && parent->overlay != nullptr) {
    // An overlay child left at FILL would cover the whole parent; START gives it its own size at
    // the top-left, and only FILL is replaced so an alignment set by an attribute stays.
    if (gtk_widget_get_halign(child) == GTK_ALIGN_FILL) gtk_widget_set_halign(child, GTK_ALIGN_START);
    if (gtk_widget_get_valign(child) == GTK_ALIGN_FILL) gtk_widget_set_valign(child, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(parent->overlay), child);
    // A floating control with the mouse off (a hover mask over a tile) lets the pointer
    // through to what lies below; otherwise its input window would take the pointer from
    // the control it covers, which then sees a leave, hides the mask, sees an enter...
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(parent->overlay), child,
                                         c->mouse ? FALSE : TRUE);
    return;
  }
  GtkWidget* content = parent->content;
  if (content == nullptr) return;
  // A stack takes each child as a page, with no sizing choices.
  if (GTK_IS_STACK(content)) {
    gtk_container_add(GTK_CONTAINER(content), child);
    return;
  }
  // Any other content widget takes no children here.
  if (!GTK_IS_BOX(content)) return;
  const bool vertical =
      gtk_orientable_get_orientation(GTK_ORIENTABLE(content)) == GTK_ORIENTATION_VERTICAL;
  const bool fixed_along = vertical ? c->height > 0 : c->width > 0;
  const bool auto_along = vertical ? c->heightAuto : c->widthAuto;
  // A child of fixed or automatic extent keeps it; the others share the rest.
  const bool expand = !fixed_along && !auto_along;
  const bool fixed_across = vertical ? c->width > 0 : c->height > 0;
  // A vertical box child of width 100 would otherwise stretch to the box's width; in a horizontal
  // box a fixed-height child is centred vertically instead.
  if (fixed_across) {
    if (vertical && gtk_widget_get_halign(child) == GTK_ALIGN_FILL) {
      gtk_widget_set_halign(child, GTK_ALIGN_START);
    } else if (!vertical && gtk_widget_get_valign(child) == GTK_ALIGN_FILL) {
      gtk_widget_set_valign(child, GTK_ALIGN_CENTER);
    }
  }
  gtk_box_pack_start(GTK_BOX(content), child, expand, expand, 0);
}

void ApplyAll(KitControl* c, const Attrs& attrs) {
  // Applied in list order, so a class attribute is applied first and the element's own attribute
  // after it.
  for (const auto& [key, value] : attrs) KitApplyControlAttribute(c, key, value, true);
  // A text-bearing control with no font class from its attributes gets the global default font
  // class.
  if (c->text != nullptr && c->fontClass.empty()) {
    KitStyleSwapClass(c->text, &c->fontClass, "kit-font-", KitGetGlobalResources().defaultFont);
  }
}

void ReportUnknownKind(const std::string& kind, BuildContext& ctx) {
  std::fprintf(stderr, "layout: unknown control kind <%s> shown as a plain area\n", kind.c_str());
  if (ctx.out != nullptr) ctx.out->unknownKinds.push_back(kind);
}

GtkWidget* Build(const pugi::xml_node& node, BuildContext& ctx) {
  const std::string kind = node.name();
  // Layout-only elements a skin may carry next to the controls.
  if (kind == "Font" || kind == "TextColor" || kind == "Class") return nullptr;
  if (!IsLeafKind(kind) && !IsContainerKind(kind)) ReportUnknownKind(kind, ctx);
  const Attrs attrs = Attributes(node);
  KitControl* c = NewControl(kind, attrs);
  c->folder = ctx.folder;
  ApplyAll(c, attrs);
  KitStyleConnect(c);
  if (ctx.out != nullptr && !c->name.empty()) ctx.out->named.emplace(c->name, c->widget);
  // XML children are built only into a control that has a content widget and is not marked as
  // tiles.
  if (c->content != nullptr && !c->tiles) AddChildren(c, node, ctx);
  return c->widget;
}

// <Include source="file.xml" count="n"/>: the controls of another layout file (found
// under the resource root, else beside this layout), n times in place. A file whose top
// element is a Window gives its children; any other top element is one control.
void Include(KitControl* parent, const pugi::xml_node& node, BuildContext& ctx) {
  const std::string source = node.attribute("source").as_string();
  // The count defaults to 1 and is clamped, so 0 or a negative count includes nothing and 5000
  // includes 1000 copies.
  const int count = std::clamp(node.attribute("count").as_int(1), 0, 1000);
  std::vector<uint8_t> bytes;
  // The resource root is tried first, then the including layout's folder; at depth 8 the include
  // stops, so a file including itself is built eight levels deep and then reports an error.
  if (source.empty() || ctx.includeDepth >= 8 ||
      (!KitReadResource(source, &bytes) &&
       (ctx.folder.empty() || !KitReadResource(ctx.folder + "/" + source, &bytes)))) {
    std::fprintf(stderr, "layout: cannot include \"%s\"\n", source.c_str());
    return;
  }
  pugi::xml_document doc;
  // A file that does not parse as XML is skipped without a message.
  if (!doc.load_buffer(bytes.data(), bytes.size())) return;
  pugi::xml_node top = doc.document_element();
  // Raised around the whole loop so that includes inside the included file count one level deeper.
  ++ctx.includeDepth;
  for (int i = 0; i < count; ++i) {
    if (std::string(top.name()) == "Window") {
      AddChildren(parent, top, ctx);
    } else if (GtkWidget* w = Build(top, ctx); w != nullptr) {
      Pack(parent, w);
    }
  }
  --ctx.includeDepth;
}

void AddChildren(KitControl* parent, const pugi::xml_node& node, BuildContext& ctx) {
  for (pugi::xml_node child : node.children()) {
    // Text, comments and other non-element nodes are skipped.
    if (child.type() != pugi::node_element) continue;
    if (std::string(child.name()) == "Include") {
      Include(parent, child, ctx);
      continue;
    }
    GtkWidget* w = Build(child, ctx);
    if (w != nullptr) Pack(parent, w);
  }
}

std::string FolderOf(const std::string& file) {
  // Both slash kinds split: "a/b\c.xml" gives "a/b", and a bare file name gives "".
  const size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? "" : file.substr(0, slash);
}

}  // namespace

// strtod reads each number, so "1.9" stores 1 and "1e3" stores 1000; commas and spaces separate,
// and parsing stops at the first non-number or at max values, e.g. "10, 20,x" gives 2.
int KitParseIntList(const std::string& text, int* values, int max) {
  int n = 0;
  const char* p = text.c_str();
  while (*p != '\0' && n < max) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    values[n++] = static_cast<int>(v);
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return n;
}

// With no folder, and a Window without a positive size is refused.
bool KitBuildLayout(const std::string& xml, KitBuiltLayout* out) {
  return KitBuildLayout(xml, "", true, out);
}

bool KitBuildLayout(const std::string& xml, const std::string& folder, bool need_size,
                    KitBuiltLayout* out) {
  KIT_UI_THREAD_ONLY();
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return false;
  // The Window must be a top-level element of the document.
  pugi::xml_node window = doc.child("Window");
  if (!window) return false;
  KitWindowFrame& f = out->frame;
  int v[4] = {0, 0, 0, 0};
  if (KitParseIntList(window.attribute("size").as_string(), v, 2) == 2) {
    f.width = v[0];
    f.height = v[1];
  }
  // Of the four caption numbers only the fourth is kept.
  if (KitParseIntList(window.attribute("caption").as_string(), v, 4) == 4) f.caption = v[3];
  // The -1 defaults mean a missing maxinfo can never match mininfo.
  int mn[2] = {0, 0}, mx[2] = {-1, -1};
  const bool has_min = KitParseIntList(window.attribute("mininfo").as_string(), mn, 2) == 2;
  const bool has_max = KitParseIntList(window.attribute("maxinfo").as_string(), mx, 2) == 2;
  // Only equal min and max fix the frame: mininfo "400,300" with maxinfo "400,300" gives a fixed
  // 400 by 300 frame, overriding size.
  f.fixed = has_min && has_max && mn[0] == mx[0] && mn[1] == mx[1];
  if (f.fixed) {
    f.width = mn[0];
    f.height = mn[1];
  }
  if (KitParseIntList(window.attribute("roundcorner").as_string(), v, 2) == 2) {
    f.roundX = v[0];
    f.roundY = v[1];
  }
  // Any value other than exactly "false", or no attribute at all, keeps the shadow.
  f.shadow = std::string(window.attribute("shadowattached").as_string("true")) != "false";
  // Checked before any widget is built; on this or an earlier false return, out's frame may
  // already be partly filled and out's root is left unset.
  if (need_size && (f.width <= 0 || f.height <= 0)) return false;
  // Every frame number goes through KitScaled once, after all parsing and the size check.
  for (int* v : {&f.width, &f.height, &f.caption, &f.roundX, &f.roundY}) *v = KitScaled(*v);

  // The root is always a vertical container with the mouse on; the Window's other attributes are
  // not applied to it.
  KitControl* root = NewContainer("VBox", gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), true);
  root->folder = folder;
  KitStyleConnect(root);
  BuildContext ctx{folder, out};
  AddChildren(root, window, ctx);
  out->root = root->widget;
  return true;
}

bool KitFillBoxFromLayout(GtkWidget* box, const std::string& file) {
  KIT_UI_THREAD_ONLY();
  KitControl* c = KitControlOf(box);
  if (c == nullptr || c->content == nullptr) return false;
  std::vector<uint8_t> bytes;
  if (!KitReadResource(file, &bytes)) return false;
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size())) return false;
  // Declarations and comments before the top element are skipped, and a Window top is replaced by
  // its first element child.
  pugi::xml_node top = doc.first_child();
  while (top && top.type() != pugi::node_element) top = top.next_sibling();
  if (top && std::string(top.name()) == "Window") top = top.first_child();
  while (top && top.type() != pugi::node_element) top = top.next_sibling();
  if (!top) return false;
  // The top element is a control of its own inside the box, so lookups find it by its
  // name (a tile's "item_container") and the box keeps its own name and attributes.
  BuildContext ctx{FolderOf(file), nullptr};
  GtkWidget* w = Build(top, ctx);
  if (w == nullptr) return false;
  Pack(c, w);
  // The new child and everything under the box are made visible.
  gtk_widget_show_all(box);
  return true;
}

void KitShowLayoutError(const std::string& path) {
  std::fprintf(stderr, "Failed to load xml file %s\n", path.c_str());
  // The message always goes to stderr; the non-modal box appears only once the GUI is ready and is
  // destroyed on any response.
  if (!KitGuiReady()) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                          "Failed to load xml file %s", path.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kKitLayoutErrorTitle);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

GtkWidget* KitNewListElement() {
  // Built like a ListContainerElement from XML, vertical with the mouse on, but with no attributes
  // applied.
  KitControl* c = NewContainer("ListContainerElement", gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                               true);
  KitStyleConnect(c);
  return c->widget;
}

}  // namespace tolvane
