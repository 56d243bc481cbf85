#include <brasko/Brasko.h>

int Brasko_Initialize()
{
    return 1;
}
int Brasko_Uninitialize()
{
    return 1;
}
