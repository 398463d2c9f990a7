// Registration of the HTML object page (format HTML), the XML writer (format XML), the MAT file
// encoder (format MATLAB, file-based) and the MAT decoder "mat". Called by
// TavoRegisterObjectFormats.
// Thread-safety: safe from any thread; repeated calls register the same makers again.
#pragma once

void TavoRegisterPageXmlMatFormats();
