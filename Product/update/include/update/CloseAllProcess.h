// Closing everything that holds the product's files before an install. It joins the
// process tools and the proxy window's messages, which know nothing of each other.
#pragma once

// Stops the device service, asks its proxy window's clients to quit, and ends the main
// program and the debug bridge.
void CloseAllProcess();
