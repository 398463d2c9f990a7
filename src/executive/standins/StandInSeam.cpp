// Keeps the stand-in library non-empty once every unit is built.
extern "C" const char tavo_standin_seam[] = "units built: see src/executive/standins/CMakeLists.txt";
