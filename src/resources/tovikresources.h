#pragma once

// Registers the compiled-in resources (icons, splash picture, style sheet, licence text, help
// pages).
// The program's static library would otherwise leave them out of a program that never
// names them; calling this more than once is harmless.
void initTovikResources();
