#version 440
// A flat tint shared by the window's backdrop and every block: a diagonal gradient of three stops
// from the top-leading to the bottom-trailing corner, a radial glow from each of those corners and
// a shade growing towards the bottom, clipped to a rounded rectangle. A layer whose colours are
// transparent adds nothing, so one program serves every tint. Colours arrive premultiplied and are
// mixed as such, the way a painted gradient mixes its stops.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 itemSize;
    float cornerRadius;
    vec4 startColor;
    vec4 middleColor;
    vec4 endColor;
    vec4 leadingGlow;
    vec2 leadingGlowRadii;
    vec4 trailingGlow;
    vec2 trailingGlowRadii;
    vec4 bottomShade;
};

vec4 over(vec4 top, vec4 below)
{
    return top + below * (1.0 - top.a);
}

vec4 glow(vec4 color, vec2 radii, float d)
{
    return color * (1.0 - clamp((d - radii.x) / max(radii.y - radii.x, 1e-3), 0.0, 1.0));
}

void main()
{
    vec2 p = qt_TexCoord0 * itemSize;
    float t = clamp(dot(p, itemSize) / max(dot(itemSize, itemSize), 1e-3), 0.0, 1.0);
    vec4 color = t < 0.5 ? mix(startColor, middleColor, t * 2.0) : mix(middleColor, endColor, t * 2.0 - 1.0);
    color = over(glow(leadingGlow, leadingGlowRadii, length(p)), color);
    color = over(glow(trailingGlow, trailingGlowRadii, length(itemSize - p)), color);
    color = over(bottomShade * qt_TexCoord0.y, color);

    // Distance to the rounded rectangle's edge, negative inside; a pixel-wide edge keeps it smooth.
    vec2 halfSize = itemSize * 0.5;
    float r = min(cornerRadius, min(halfSize.x, halfSize.y));
    vec2 q = abs(p - halfSize) - (halfSize - vec2(r));
    float edge = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    fragColor = color * clamp(0.5 - edge, 0.0, 1.0) * qt_Opacity;
}
