# Regenerates the terrain configuration corpus: 17 little-endian doubles per file.
import struct
demo = [42.5458, 1.5786, 2350, 0, 2, 500, 500, 300, 10000, 20000, 15000, 2.0, 42.4285, 42.6559, 1.4135, 1.7866, -0.65]
open('demo_view.cfg', 'wb').write(struct.pack('<17d', *demo))
open('sixteen_values.cfg', 'wb').write(struct.pack('<16d', *demo[:16]))
nan = list(demo); nan[5] = float('nan'); nan[6] = float('inf'); nan[9] = float('-inf')
open('nan_zoom_inf_width.cfg', 'wb').write(struct.pack('<17d', *nan))
open('trailing_bytes.cfg', 'wb').write(struct.pack('<17d', *demo) + b'\x00\x01\x02')
big = list(demo); big[6] = 1e300; big[7] = -1e300; big[11] = 1e12
open('huge_picture_and_texture.cfg', 'wb').write(struct.pack('<17d', *big))
open('empty.cfg', 'wb').write(b'')
