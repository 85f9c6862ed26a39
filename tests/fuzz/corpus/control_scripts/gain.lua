function f(v) local s, x = readReg(0x3021) writeReg(0x3021, (x & 0xFF00) | v) end
