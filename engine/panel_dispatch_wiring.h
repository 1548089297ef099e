#pragma once

#include "engine/panel_dispatch_target.h"
#include "engine/reverse_audio.h"
#include "engine/reverse_pipeline.h"

namespace tolvane {

// Points the dispatcher's reverse-projection hooks at the pipeline and its sound; both
// must outlive the dispatcher.
void AttachReverseProjection(PanelDispatchTarget& target, ReversePipeline& pipeline,
                             ReverseAudio& audio);

}  // namespace tolvane
