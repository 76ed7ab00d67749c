#include "platform/FolderInstance.h"

#include "platform/Signals.h"

// Another process's working directory cannot be read here; the instance of a folder is the one
// that accepts controls for it, and the caller found the port taken.
bool FolderInstanceListensOn(const std::string& folder, uint16_t) { return InstanceAcceptsSignals(folder); }
