/* How the link launcher (link_launcher.c) hands the links of its command line to the program: in this
   environment variable, which only the user's own processes can read, as netstrings one after another
   ("LEN:BYTES," each, LEN in decimal), so that a link may hold any byte a command line can. */
#ifndef QUILLBOX_LINK_ARGUMENTS_H
#define QUILLBOX_LINK_ARGUMENTS_H

#define QUILLBOX_LINK_ARGUMENTS_VARIABLE "QUILLBOX_LINK_ARGS"

#endif
