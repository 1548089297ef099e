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
//   form.h             KitForm (hooks, modal owners, close fade), window operations
//                      (centre, show, minimise, restore, topmost, enable, close by title).
//   layout_builder.h   layout XML to controls (containers, leaves, floating controls),
//                      KitFillBoxFromLayout, KitNewListElement.
//   kit_control.h      what each control keeps; lookup (KitFindControlByName is in
//                      form.h), run-time operations (text, text id, show, enable,
//                      KitSelectOption, KitSetControlAttribute, style classes, images,
//                      colours, rich edit, tab pages) and events (click, select,
//                      unselect, text change, Enter, hover, leave, the tile box's select).
//   control_style.h    painting with cairo (colour, images with a destination, state
//                      images, border, rounded corners) and the input behind the events.
//   image_cache.h      images by text key, skin files, KitImageFromBitmap.
//   tile_box.h         VirtualTileBox and its provider (only the tiles in view exist).
//   kit_menu.h         popup menus (KitMenuConstruct, ShowAt, weak handle).
//   tray_icon.h        the tray icon and its callback message (WM_USER + 61).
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
#include "kit/image_cache.h"
#include "kit/kit_control.h"
#include "kit/kit_event.h"
#include "kit/kit_menu.h"
#include "kit/layout_builder.h"
#include "kit/tile_box.h"
#include "kit/tray_icon.h"
#include "kit/language_table.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "kit/window_messages.h"
