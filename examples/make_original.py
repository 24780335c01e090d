import math, random, sys
random.seed(7)
W,H=int(sys.argv[1]),int(sys.argv[2])
out=bytearray()
for y in range(H):
    for x in range(W):
        r=120+80*math.sin(x/23.0)+30*math.cos(y/17.0)
        g=100+60*math.cos((x+y)/31.0)+40*math.sin(x*y/5000.0)
        b=90+70*math.sin(y/13.0+x/41.0)
        cx,cy=W*0.6,H*0.4
        d=math.hypot(x-cx,y-cy)
        if d<H*0.25: r+=50; g-=30; b+=20*math.sin(d/3)
        if (x//20+y//20)%5==0: g+=25
        n=random.gauss(0,6)
        out+=bytes(max(0,min(255,int(v+n+random.gauss(0,3)))) for v in (r,g,b))
sys.stdout.buffer.write(b"P6\n%d %d\n255\n"%(W,H)+out)
