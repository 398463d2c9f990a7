// Registration of the JSON object formats: the encoders of the formats JSON (version 2),
// JSON_NOVERSION (0) and JSON_V1 (1), the decoder "json", and the serializer's lookup of the
// calling thread's forced writer version. Called by TavoRegisterObjectFormats.
// Thread-safety: safe from any thread; repeated calls register the same makers again.
#pragma once

void TavoRegisterJsonFormats();
