#pragma once

// The window kit: skinned windows over GTK 3 on X11. One header per part:
//
//   ui_thread.h        threads by id, KitPostToUiThread / KitPostDelayedToUiThread (FIFO,
//                      thread-safe, kept until the loop runs once the thread registered),
//                      KitFrameworkThread (Init, loop, Cleanup), KitPostQuitMessage.
//   kit_event.h        KitEvent: auto- or manual-reset, KitEventTimedWait.
//   weak_callback.h    KitSupportWeakCallback, KitMakeWeakCallback (binds event handlers too).
//   window_messages.h  window ids, message numbers (Windows values, WM_USER = 1024),
//                      KitPostMessage (any thread), KitSendMessage (UI thread),
//                      KitWindowExists (any thread), timers (WM_TIMER).
//   form.h             KitForm (hooks, modal owners, close fade), window operations
//                      (centre, show, minimise, restore, topmost, enable, close by title,
//                      client to screen, repaint); a layout without a size sizes the
//                      window to its content.
//   session_events.h   the session window: WM_QUERYENDSESSION on SIGTERM, SIGHUP or
//                      KitEndSession, WM_DEVICECHANGE from KitNotifyDeviceChange.
//   layout_builder.h   layout XML to controls (containers, leaves, floating controls,
//                      Include; unknown kinds reported), KitFillBoxFromLayout,
//                      KitNewListElement, the layout failure box.
//   kit_control.h      what each control keeps; lookup (KitFindControlByName is in
//                      form.h), run-time operations (text, text id, show, enable,
//                      KitSelectOption, KitSetControlAttribute, style classes, images,
//                      colours, rich edit, tab pages, rectangle, repaint) and events
//                      (click, select, unselect, text change, Enter, hover, leave, the
//                      tile box's select).
//   control_style.h    painting with cairo (colour, hot / pushed / selected colours,
//                      images with a destination, state images, border, rounded corners),
//                      text colours by state, and the input behind the events.
//   image_cache.h      images by text key, skin files, KitImageFromBitmap.
//   tile_box.h         VirtualTileBox and its provider (only the tiles in view exist).
//   kit_menu.h         popup menus (KitMenuConstruct, ShowAt, weak handle).
//   tray_icon.h        the tray icon and its callback message (WM_USER + 61).
//   gui.h              KitInitGui (GTK on $DISPLAY, the input filter), KitDisplayScale,
//                      KitScaled.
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
// KitWindowExists, KitDisplayScale, KitTileProvider::NotifyDataChanged, the session
// calls and KitEvent. UI-thread-only calls check their thread where NDEBUG is not
// defined (KitSetUiThreadChecks switches it) and abort naming the call.
//
// Display scale: layouts are written in units of 1/96 inch. When GTK opens, the kit reads
// the desktop's scale once, on the UI thread: Xft.dpi / 96, or GDK's window scale factor
// (GDK_SCALE, or the desktop's setting) when that is larger; Xft.dpi already counts the
// window factor (a desktop at 200 % sets both 2 and 192), so they are not multiplied.
// It then pins GDK's own scale to 1 and scales every length of a layout itself (window
// size, caption and corners, widths, heights, paddings, margins, gaps, floating
// positions, tile sizes, borders, image destinations) and every font size of global.xml,
// so text, images and boxes grow together at any percent, not only whole factors.
// Attributes set at run time (KitSetControlAttribute) are layout text and scale too;
// numbers code passes directly (KitSetFixedSize, KitTileBoxSetItemSize) are device
// pixels, so code that computes a size multiplies by KitDisplayScale() / 100 itself.
// Images are drawn scaled into their places.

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
#include "kit/session_events.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "kit/window_messages.h"
