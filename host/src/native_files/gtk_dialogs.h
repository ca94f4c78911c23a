// The file service's dialogs in the application window: GTK's native file chooser (the
// desktop portal's where there is one) and a yes/no message dialog, both modal to the window.
#pragma once
#include <memory>

#include "bridge/dispatcher.h"
#include "native_files/dialogs.h"

namespace zarv::native_files {

// `on_window_thread` runs work on the thread that owns the window. The dialogs are called
// from task threads, which wait for the answer while the window stays responsive.
std::shared_ptr<Dialogs> gtk_dialogs(bridge::Poster on_window_thread);

}  // namespace zarv::native_files
