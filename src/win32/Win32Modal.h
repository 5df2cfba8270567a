#pragma once
// What the window's modal dialogs (Columns, the password box) share: where one is put over the
// window, and its loop, which runs the thread's messages through IsDialogMessage (Tab, Enter,
// Esc) while the window is disabled.

#include <windows.h>

#include <functional>

namespace quillmor {

// Moves `dialog` (sized already) to the middle of `owner`, or of the work area where there is
// no owner, kept on the work area of that monitor.
void CentreOver(HWND dialog, HWND owner);

// Gives `focus` the focus, shows `dialog` with `owner` disabled, and runs the thread's messages
// until `done` holds or WM_QUIT comes (posted again, for the owner's loop to see). The owner is
// enabled again before the dialog hides, so that the activation goes back to it.
void RunModalLoop(HWND dialog, HWND owner, HWND focus, const std::function<bool()> &done);

} // namespace quillmor
