// The compiler's 128-bit integers: exact products, and an extended value's 80 bits in one word.
#pragma once

__extension__ typedef unsigned __int128 UInt128;
__extension__ typedef __int128 Int128;
