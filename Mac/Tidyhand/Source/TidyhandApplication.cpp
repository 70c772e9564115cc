#include "Mac/Tidyhand/Source/TidyhandApplication.h"

#include <cstdio>

int RunWindowMode(const std::vector<std::string>& arguments)
{
    std::fprintf(stderr, "tidyhand: this system shows no windows; use -b, -r or -x with -p PATH\n");
    return 0;
}
