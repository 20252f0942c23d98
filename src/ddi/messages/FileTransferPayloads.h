#pragma once
// The file-transfer records are exported; code inside the library keeps including them from here.
#include "KessVaro/FileTransferRecords.h"
