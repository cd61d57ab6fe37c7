#version 440
// A part of a kept halo texture, tinted: the region's coverage times the colour.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;
    // Where in the texture this item's part lies: left, top, width, height, from 0 to 1.
    vec4 region;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    fragColor = color * (qt_Opacity * texture(source, region.xy + qt_TexCoord0 * region.zw).a);
}
