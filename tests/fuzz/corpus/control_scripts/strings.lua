function f(v) local t = {} for w in string.gmatch("a,b,c", "[^,]+") do t[#t+1] = w end writeReg(#t, utf8.len(string.format("%d", v))) end
