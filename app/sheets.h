// The sheets of the window's page control spgcntrl1, by their index.
#pragma once

// In the order of the tabs: three public ones, the hidden blog, three for members.
enum Sheet : int { SheetDaily, SheetMag, SheetFreeVideo, SheetBoke, SheetVideo, SheetShelf, SheetQa };
