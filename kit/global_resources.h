#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tolvane {

struct KitFontDef {
  std::string face;
  int size = 12;  // pixels at 100 % scale
  bool bold = false;
  bool underline = false;
};

// What "global.xml" defines for every window:
//   <Font id="system_12" name="Source Han Sans CN" size="12" bold="true" default="true"/>
//   <TextColor name="white" value="#FFFFFFFF"/>          (ARGB)
//   <Class name="caption" value="height=&quot;45&quot; ..."/>  (attributes as XML text)
struct KitGlobalResources {
  std::map<std::string, KitFontDef> fonts;
  std::string defaultFont;
  std::map<std::string, uint32_t> colours;  // ARGB
  std::map<std::string, std::string> classes;

  // Parses the XML text; false when it is not the expected document.
  bool Parse(const std::string& xml);
  // GTK CSS: a class per font (".kit-font-ID"), foreground and background classes per
  // colour (".kit-fg-NAME", ".kit-bk-NAME") and @define-color entries.
  std::string ToCss() const;
};

// "#AARRGGBB" or "#RRGGBB" (opaque) to ARGB; false when malformed.
bool KitParseColour(const std::string& text, uint32_t* argb);

// Loads `file` relative to the resource root into the process's resources and, when GTK
// runs, installs their CSS for every screen.
bool KitLoadGlobalResources(const std::string& file);
const KitGlobalResources& KitGetGlobalResources();
// Forgets the fonts (the colours and classes stay until the next load).
void KitReleaseAllFonts();

}  // namespace tolvane
