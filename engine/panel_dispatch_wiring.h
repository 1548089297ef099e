#pragma once

#include "engine/byom_bridges.h"
#include "engine/input_injector.h"
#include "engine/panel_dispatch_target.h"
#include "engine/reverse_audio.h"
#include "engine/reverse_pipeline.h"

namespace tolvane {

// Points the dispatcher's reverse-projection hooks at the pipeline and its sound; both
// must outlive the dispatcher.
void AttachReverseProjection(PanelDispatchTarget& target, ReversePipeline& pipeline,
                             ReverseAudio& audio);

// Points the touch and key hooks at the injector (its panel path: long press, window-cast
// and contact checks, the touch mark for the cursor thread).
void AttachInputInjector(PanelDispatchTarget& target, InputInjector& injector);

// Hands the panel's BYOM messages and the BYOM steps of control allowed, revoked and
// disconnect to the bridges.
void AttachByomBridges(PanelDispatchTarget& target, ByomBridges& bridges);

}  // namespace tolvane
