#pragma once
// Shared by the host and the page process's extension: the message that asks the page process to
// give its free memory back, and the folder, beside the program, that the extension is built into.
#define QB_RETURN_FREE_MEMORY_MESSAGE "quillbox-return-free-memory"
#define QB_WEB_EXTENSIONS_FOLDER "web-extensions"
