// table.h - internals of the table layer, shared by its files and by its
// tests.  Not part of the public surface.
#ifndef FILELIB_TABLE_TABLE_H
#define FILELIB_TABLE_TABLE_H

#include "filelib/filelib.h"

extern "C" {
// Chain number of an (already capitalised) field name.
IntT TFDICHASH(StrP name);
}

#endif  // FILELIB_TABLE_TABLE_H
