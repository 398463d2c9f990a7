// Registration of the tiny binary object format: the encoder of the format TINY_BINARY and the
// decoder "tiny_bin". Called by TavoRegisterObjectFormats.
// Thread-safety: safe from any thread; repeated calls register the same makers again.
#pragma once

void TavoRegisterTinyBinaryFormat();
