#pragma once

// The window kit: skinned windows over GTK 3 on X11. One header per part:
//
//   ui_thread.h        threads by id, KitPostToUiThread / KitPostDelayedToUiThread (FIFO,
//                      thread-safe, kept until the loop runs once the thread registered),
//                      KitFrameworkThread (Init, loop, Cleanup), KitPostQuitMessage.
//   kit_event.h        KitEvent: auto- or manual-reset, KitEventTimedWait.
//   weak_callback.h    KitSupportWeakCallback, KitMakeWeakCallback.
//   window_messages.h  window ids, message numbers (Windows values, WM_USER = 1024),
//                      KitPostMessage (any thread), KitSendMessage (UI thread),
//                      KitWindowExists (any thread), timers (WM_TIMER).
//   window_notifier.h  KitWindowNotifier: the engine's EngineNotifier over KitPostMessage.
//   form.h             KitForm (hooks, modal owners, close fade), window operations
//                      (centre, show, minimise, restore, topmost, enable, close by title).
//   layout_builder.h   layout XML to widgets (the minimal control set; the full control
//                      set builds on it).
//   gui.h              KitInitGui (GTK on $DISPLAY, the input filter), KitDisplayScale.
//   x11_windows.h      the ClientMessage other processes send (message 2025), other
//                      programs' windows by title.
//   resources.h        the embedded skin package, KitReadSkinPackageEntry (package, else
//                      disk), the resource root.
//   skin_package.h     KitSkinPackage: zip from memory, names ignoring case, '\' = '/'.
//   global_resources.h global.xml: fonts, colours, style classes, their GTK CSS.
//   language_table.h   the language table and KitGetLanguageString.
//   private_fonts.h    KitAddFontFromMemory and the private-font switch.
//
// Threading: everything that touches a form or GTK runs on the UI thread (id 0). Other
// threads use only posting, KitPostMessage, KitCloseWindow, KitSetTimer/KitKillTimer,
// KitWindowExists and KitEvent.

#include "kit/form.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/kit_event.h"
#include "kit/language_table.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "kit/window_messages.h"
#include "kit/window_notifier.h"
