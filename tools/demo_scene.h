// The scene `ambrell render` draws when it is given none: a 1920 x 1080 wall under a warm
// key light, a cool rim light and a spot, with natural falloff.
#ifndef AMBRELL_TOOLS_DEMO_SCENE_H
#define AMBRELL_TOOLS_DEMO_SCENE_H

namespace ambrell_tool {

inline constexpr char kDemoScene[] = R"json({
  "composition": {"name": "Demo", "width": 1920, "height": 1080, "frame_rate": 30, "duration": 4},
  "layers": [
    {"kind": "camera", "name": "Camera", "position": [960, 540, -2400], "point_of_interest": [960, 540, 0], "zoom": 2160},
    {"kind": "light", "name": "Warm key", "position": [520, 380, -420],
     "light": {"type": "point", "intensity": 120, "color": [1.0, 0.78, 0.55]}},
    {"kind": "light", "name": "Cool rim", "position": [1500, 720, -300],
     "light": {"type": "point", "intensity": 90, "color": [0.45, 0.65, 1.0]}},
    {"kind": "light", "name": "Spot", "position": [960, 140, -700], "point_of_interest": [960, 620, 0],
     "light": {"type": "spot", "intensity": 110, "cone_angle": 50, "cone_feather": 60}},
    {"kind": "light", "name": "Fill", "light": {"type": "ambient", "intensity": 12}},
    {"kind": "solid", "name": "Wall", "size": [1920, 1080], "color": [0.82, 0.80, 0.76],
     "position": [960, 540, 0], "anchor_point": [960, 540, 0],
     "material": {"ambient": 100, "diffuse": 70, "specular": 35, "shininess": 12, "metal": 20},
     "effects": [{"effect": "Ambrell", "params": {"Distance Scale": 450, "Falloff Type": "Natural (1/r squared)"}}]}
  ]
})json";

}  // namespace ambrell_tool

#endif
