#include "kit/global_resources.h"

#include <gtk/gtk.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kit/gui.h"
#include "kit/resources.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

KitGlobalResources g_resources;
GtkCssProvider* g_provider = nullptr;

bool IsTrue(const pugi::xml_attribute& a) { return std::string(a.as_string()) == "true"; }

std::string CssColour(uint32_t argb) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF,
                argb & 0xFF, ((argb >> 24) & 0xFF) / 255.0);
  return buf;
}

bool IsCssIdent(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

bool KitParseColour(const std::string& text, uint32_t* argb) {
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  uint32_t v = static_cast<uint32_t>(std::strtoul(text.c_str() + 1, nullptr, 16));
  if (text.size() == 7) v |= 0xFF000000u;
  *argb = v;
  return true;
}

bool KitGlobalResources::Parse(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return false;
  pugi::xml_node global = doc.child("Global");
  if (!global) return false;
  for (pugi::xml_node n : global.children()) {
    const std::string kind = n.name();
    if (kind == "Font") {
      KitFontDef f;
      f.face = n.attribute("name").as_string();
      f.size = n.attribute("size").as_int(12);
      f.bold = IsTrue(n.attribute("bold"));
      f.underline = IsTrue(n.attribute("underline"));
      const std::string id = n.attribute("id").as_string();
      if (id.empty()) continue;
      fonts[id] = f;
      if (IsTrue(n.attribute("default"))) defaultFont = id;
    } else if (kind == "TextColor") {
      uint32_t argb = 0;
      const std::string name = n.attribute("name").as_string();
      if (!name.empty() && KitParseColour(n.attribute("value").as_string(), &argb)) {
        colours[name] = argb;
      }
    } else if (kind == "Class") {
      const std::string name = n.attribute("name").as_string();
      if (!name.empty()) classes[name] = n.attribute("value").as_string();
    }
  }
  return true;
}

std::string KitGlobalResources::ToCss() const {
  // The kit paints its controls itself (control_style.cpp): the theme's frames, fills and
  // paddings of buttons and entries would cover that.
  std::string css =
      ".kit-control, .kit-control:hover, .kit-control:active, .kit-control:checked, "
      ".kit-control:disabled, .kit-control:focus, .kit-control text, scrolledwindow.kit-control "
      "{ background: none; border: none; box-shadow: none; outline: none; text-shadow: none; "
      "padding: 0; margin: 0; min-height: 0; min-width: 0; border-radius: 0; }\n";
  for (const auto& [id, f] : fonts) {
    if (!IsCssIdent(id)) continue;
    // The face name comes from the skin; quotes and backslashes would break out of it.
    std::string face;
    for (char c : f.face) {
      if (c != '"' && c != '\\' && c != '\n') face += c;
    }
    css += ".kit-font-" + id + " { font-family: \"" + face + "\"; font-size: " +
           std::to_string(KitScaled(f.size)) + "px; font-weight: " + (f.bold ? "bold" : "normal") +
           ";" + (f.underline ? " text-decoration-line: underline;" : "") + " }\n";
  }
  for (const auto& [name, argb] : colours) {
    if (!IsCssIdent(name)) continue;
    const std::string c = CssColour(argb);
    css += "@define-color " + name + " " + c + ";\n";
    css += ".kit-fg-" + name + " { color: " + c + "; }\n";
    css += ".kit-bk-" + name + " { background-color: " + c + "; background-image: none; }\n";
  }
  return css;
}

bool KitLoadGlobalResources(const std::string& file) {
  std::vector<uint8_t> bytes;
  if (!KitReadResource(file, &bytes)) {
    Trace("kit: global resources %s not found", file.c_str());
    return false;
  }
  KitGlobalResources parsed;
  if (!parsed.Parse(std::string(bytes.begin(), bytes.end()))) return false;
  g_resources = std::move(parsed);
  if (KitGuiReady()) {
    GdkScreen* screen = gdk_screen_get_default();
    if (g_provider == nullptr) {
      g_provider = gtk_css_provider_new();
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(g_provider),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(g_provider, g_resources.ToCss().c_str(), -1, nullptr);
  }
  return true;
}

const KitGlobalResources& KitGetGlobalResources() { return g_resources; }

void KitReleaseAllFonts() {
  g_resources.fonts.clear();
  g_resources.defaultFont.clear();
}

}  // namespace tolvane
