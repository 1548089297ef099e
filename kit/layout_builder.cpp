#include "kit/layout_builder.h"

#include <gtk/gtk.h>
#include <pugixml.hpp>

#include <cstdlib>

#include "kit/global_resources.h"
#include "kit/language_table.h"

namespace tolvane {
namespace {

// Attributes of a style class merged under the element's own (the element wins).
std::map<std::string, std::string> Attributes(const pugi::xml_node& node) {
  std::map<std::string, std::string> attrs;
  const std::string cls = node.attribute("class").as_string();
  if (!cls.empty()) {
    const auto& classes = KitGetGlobalResources().classes;
    auto it = classes.find(cls);
    if (it != classes.end()) {
      pugi::xml_document doc;
      const std::string wrapped = "<c " + it->second + "/>";
      if (doc.load_buffer(wrapped.data(), wrapped.size())) {
        for (auto a : doc.first_child().attributes()) attrs[a.name()] = a.as_string();
      }
    }
  }
  for (auto a : node.attributes()) attrs[a.name()] = a.as_string();
  return attrs;
}

std::string Get(const std::map<std::string, std::string>& attrs, const char* key) {
  auto it = attrs.find(key);
  return it == attrs.end() ? std::string() : it->second;
}

void AddClass(GtkWidget* w, const std::string& prefix, const std::string& id) {
  if (id.empty()) return;
  gtk_style_context_add_class(gtk_widget_get_style_context(w), (prefix + id).c_str());
}

std::string Text(const std::map<std::string, std::string>& attrs) {
  const std::string id = Get(attrs, "textid");
  return id.empty() ? Get(attrs, "text") : KitGetLanguageString(id);
}

GtkWidget* Build(const pugi::xml_node& node, bool parent_vertical, KitBuiltLayout* out);

void AddChildren(GtkWidget* box, const pugi::xml_node& node, bool vertical,
                 KitBuiltLayout* out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    GtkWidget* w = Build(child, vertical, out);
    if (w == nullptr) continue;
    const auto attrs = Attributes(child);
    // A child with a fixed extent along the box keeps it; the others share the rest.
    const bool fixed = !Get(attrs, vertical ? "height" : "width").empty();
    gtk_box_pack_start(GTK_BOX(box), w, !fixed, !fixed, 0);
  }
}

GtkWidget* Build(const pugi::xml_node& node, bool parent_vertical, KitBuiltLayout* out) {
  const std::string kind = node.name();
  const auto attrs = Attributes(node);
  GtkWidget* w = nullptr;
  if (kind == "Label") {
    w = gtk_label_new(Text(attrs).c_str());
    const std::string align = Get(attrs, "align");
    gtk_label_set_xalign(GTK_LABEL(w), align == "center" ? 0.5f : align == "right" ? 1.0f : 0.0f);
    if (Get(attrs, "multiline") == "true") gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
  } else if (kind == "Button") {
    w = gtk_button_new_with_label(Text(attrs).c_str());
    gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
    gtk_widget_set_focus_on_click(w, FALSE);
  } else if (kind == "Control") {
    w = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  } else {
    const bool vertical = kind != "HBox";
    w = gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 0);
    AddChildren(w, node, vertical, out);
  }
  (void)parent_vertical;
  const int width = std::atoi(Get(attrs, "width").c_str());
  const int height = std::atoi(Get(attrs, "height").c_str());
  gtk_widget_set_size_request(w, width > 0 ? width : -1, height > 0 ? height : -1);
  int m[4] = {0, 0, 0, 0};
  if (KitParseIntList(Get(attrs, "margin"), m, 4) == 4) {
    gtk_widget_set_margin_start(w, m[0]);
    gtk_widget_set_margin_top(w, m[1]);
    gtk_widget_set_margin_end(w, m[2]);
    gtk_widget_set_margin_bottom(w, m[3]);
  }
  const std::string font = Get(attrs, "font");
  AddClass(w, "kit-font-", font.empty() ? KitGetGlobalResources().defaultFont : font);
  AddClass(w, "kit-bk-", Get(attrs, "bkcolor"));
  AddClass(w, "kit-fg-", Get(attrs, "normaltextcolor"));
  if (GTK_IS_BUTTON(w)) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
    if (label != nullptr) {
      AddClass(label, "kit-font-", font.empty() ? KitGetGlobalResources().defaultFont : font);
      AddClass(label, "kit-fg-", Get(attrs, "normaltextcolor"));
    }
  }
  const std::string name = Get(attrs, "name");
  if (!name.empty()) {
    gtk_widget_set_name(w, name.c_str());
    out->named.emplace(name, w);  // the first of two equal names is the one found
  }
  if (Get(attrs, "visible") == "false") {
    gtk_widget_set_no_show_all(w, TRUE);
    gtk_widget_hide(w);
  }
  return w;
}

}  // namespace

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

bool KitBuildLayout(const std::string& xml, KitBuiltLayout* out) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return false;
  pugi::xml_node window = doc.child("Window");
  if (!window) return false;
  KitWindowFrame& f = out->frame;
  int v[4] = {0, 0, 0, 0};
  if (KitParseIntList(window.attribute("size").as_string(), v, 2) == 2) {
    f.width = v[0];
    f.height = v[1];
  }
  if (KitParseIntList(window.attribute("caption").as_string(), v, 4) == 4) f.caption = v[3];
  int mn[2] = {0, 0}, mx[2] = {-1, -1};
  const bool has_min = KitParseIntList(window.attribute("mininfo").as_string(), mn, 2) == 2;
  const bool has_max = KitParseIntList(window.attribute("maxinfo").as_string(), mx, 2) == 2;
  f.fixed = has_min && has_max && mn[0] == mx[0] && mn[1] == mx[1];
  if (f.fixed) {
    f.width = mn[0];
    f.height = mn[1];
  }
  if (KitParseIntList(window.attribute("roundcorner").as_string(), v, 2) == 2) {
    f.roundX = v[0];
    f.roundY = v[1];
  }
  f.shadow = std::string(window.attribute("shadowattached").as_string("true")) != "false";
  if (f.width <= 0 || f.height <= 0) return false;

  GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  AddChildren(root, window, true, out);
  out->root = root;
  return true;
}

}  // namespace tolvane
