// Placeholder until the comment segment lands.
#include "comment.h"

void write_comment_segment() {}
