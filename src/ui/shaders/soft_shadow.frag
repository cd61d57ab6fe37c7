#version 440
// The soft shadow of a rounded rectangle: a smooth falloff along each axis, multiplied, so the
// corners round off by themselves. The item is larger than the rectangle by the blur's reach.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;
    // The width of the falloff as a fraction of the item's width and height.
    float relativeSizeX;
    float relativeSizeY;
};

void main()
{
    float alpha = smoothstep(0.0, relativeSizeX, 0.5 - abs(0.5 - qt_TexCoord0.x))
                * smoothstep(0.0, relativeSizeY, 0.5 - abs(0.5 - qt_TexCoord0.y));
    fragColor = color * qt_Opacity * alpha * alpha;
}
