#pragma once

#include "engine/byom/byom_bridges.h"
#include "engine/cast/cast_session.h"
#include "engine/input/input_injector.h"
#include "engine/panel/panel_dispatch_target.h"
#include "engine/reverse/reverse_audio.h"
#include "engine/reverse/reverse_pipeline.h"

namespace tolvane {

// Points the dispatcher's reverse-projection hooks at the pipeline and its sound; both
// must outlive the dispatcher.
void AttachReverseProjection(PanelDispatchTarget& target, ReversePipeline& pipeline,
                             ReverseAudio& audio);

// Points the touch and key hooks at the injector (its panel path: long press, window-cast
// and contact checks, the touch mark for the cursor thread).
void AttachInputInjector(PanelDispatchTarget& target, InputInjector& injector);

// Replies by the session's transport mode, and the panel's capture settings or locked
// notice answer the first frame of a cast.
void AttachCastSession(PanelDispatchTarget& target, CastSession& session);

// Hands the panel's BYOM messages and the BYOM steps of control allowed, revoked and
// disconnect to the bridges.
void AttachByomBridges(PanelDispatchTarget& target, ByomBridges& bridges);

}  // namespace tolvane
