// Set by vite.config.ts from CMakeLists.txt: the program's version.
declare const __NORVALE_VERSION__: string;
