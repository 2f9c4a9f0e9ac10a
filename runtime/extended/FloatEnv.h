// The floating-point environment every Extended operation assumes.
#pragma once

// Sets round-to-nearest and the extended format's precision and range, and clears every sticky flag. Called once at
// start-up and by each entry point that code outside ours (a toolkit, a test) may have left with flags raised.
void ResetFloatEnv();
