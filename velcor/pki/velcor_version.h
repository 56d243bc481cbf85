#pragma once
// velcor's version text: "Version:v2.19.2.0,Revision:<revision>,Build
// date:<Mmm dd yyyy>,Build time:<hh:mm:ss>", never empty.
#include <string>

std::u16string VelcorVersionText();
