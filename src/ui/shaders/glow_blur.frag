#version 440
// One direction of a Gaussian blur of the source's coverage, tinted: run across, then down.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;
    // One texel of the source in the direction of this pass.
    vec2 texelStep;
    // The blur's standard deviation, in texels.
    float deviation;
};
layout(binding = 1) uniform sampler2D source;

// Taps either side of the centre: enough for three standard deviations of the halo the app uses.
const int reach = 11;

void main()
{
    float sum = 0.0;
    float weights = 0.0;
    float spread = 2.0 * deviation * deviation;
    for (int i = -reach; i <= reach; ++i) {
        float weight = exp(-float(i * i) / spread);
        sum += weight * texture(source, qt_TexCoord0 + float(i) * texelStep).a;
        weights += weight;
    }
    fragColor = color * (qt_Opacity * sum / weights);
}
