// Tavo::SharedPtr and Tavo::WeakPtr live with Tavo::RefCounted.
#pragma once

#include "system/RefCounted.h"
