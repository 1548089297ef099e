#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kit/kit_control.h"

namespace tolvane {

// The attributes of a global style class in their written order; empty when unknown.
std::vector<std::pair<std::string, std::string>> KitStyleClassAttributes(const std::string& cls);

// Applies one layout attribute to a control. While `building`, "selected" sets the state
// quietly and "class" is skipped (the builder merged it already); at run time "selected"
// raises its event and "class" applies the style class. Unknown attributes are ignored.
void KitApplyControlAttribute(KitControl* c, const std::string& key, const std::string& value,
                              bool building);

}  // namespace tolvane
