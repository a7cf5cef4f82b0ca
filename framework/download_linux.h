// Saves the files the pages download (an export's link) into the user's download folder.
// Main thread: the signals run on the GTK main loop.
#pragma once

#include <webkit2/webkit2.h>

namespace quvo::framework {

void save_downloads(WebKitWebContext* context);

}  // namespace quvo::framework
