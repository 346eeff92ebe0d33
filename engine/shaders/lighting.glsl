// Physically based lighting: GGX specular with a height-correlated Smith visibility and
// Schlick's Fresnel, Lambert diffuse. Lights are photometric: directional illuminance in lux,
// point-light intensity in candela (lumens / 4 pi), both scaled by the view's exposure here.
#include "embedded://engine/view.glsl"

const float PI = 3.14159265358979;

struct Light {
    vec4 position_range;     // point: world position, range in metres
    vec4 colour_intensity;   // linear rgb times lux (directional) or candela (point)
    vec4 direction_radius;   // directional: unit direction towards the light
};

layout(std430, binding = 0) readonly buffer Lights { Light lights[]; };

layout(binding = 3) uniform samplerCube environment_map;

struct Surface {
    vec3 base_colour;
    float alpha;
    vec3 emissive;            // already weighted for exposure
    float perceptual_roughness;
    float metallic;
    float reflectance;
    vec3 normal;              // unit, world space, facing the viewer
    vec3 world_position;
    bool unlit;
    bool fog;
    float clearcoat;          // 0..1: strength of a colourless second specular lobe on top
    float clearcoat_perceptual_roughness;
};

// A surface with every field at its plain value, for shaders that fill in only some.
Surface default_surface() {
    Surface s;
    s.base_colour = vec3(1.0);
    s.alpha = 1.0;
    s.emissive = vec3(0.0);
    s.perceptual_roughness = 0.5;
    s.metallic = 0.0;
    s.reflectance = 0.5;
    s.normal = vec3(0.0, 1.0, 0.0);
    s.world_position = vec3(0.0);
    s.unlit = false;
    s.fog = true;
    s.clearcoat = 0.0;
    s.clearcoat_perceptual_roughness = 0.5;
    return s;
}

float ggx_distribution(float n_dot_h, float roughness) {
    float a2 = roughness * roughness;
    float d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d);
}

float smith_visibility(float n_dot_v, float n_dot_l, float roughness) {
    float a2 = roughness * roughness;
    float gv = n_dot_l * sqrt(n_dot_v * n_dot_v * (1.0 - a2) + a2);
    float gl = n_dot_v * sqrt(n_dot_l * n_dot_l * (1.0 - a2) + a2);
    return 0.5 / max(gv + gl, 1e-5);
}

vec3 fresnel_schlick(vec3 f0, float cosine) {
    return f0 + (vec3(1.0) - f0) * pow(1.0 - cosine, 5.0);
}

vec3 surface_f0(Surface s) {
    return mix(vec3(0.16 * s.reflectance * s.reflectance), s.base_colour, s.metallic);
}

float surface_roughness(Surface s) {
    float r = clamp(s.perceptual_roughness, 0.045, 1.0);
    return r * r;
}

float clearcoat_roughness(Surface s) {
    float r = clamp(s.clearcoat_perceptual_roughness, 0.045, 1.0);
    return r * r;
}

// Outgoing radiance for light arriving from `l` with illuminance `e` (per unit area normal to l).
vec3 brdf_times_light(Surface s, vec3 v, vec3 l, vec3 e) {
    vec3 n = s.normal;
    float n_dot_l = clamp(dot(n, l), 0.0, 1.0);
    if (n_dot_l <= 0.0) {
        return vec3(0.0);
    }
    vec3 h = normalize(l + v);
    float n_dot_v = max(dot(n, v), 1e-4);
    float n_dot_h = clamp(dot(n, h), 0.0, 1.0);
    float l_dot_h = clamp(dot(l, h), 0.0, 1.0);
    float roughness = surface_roughness(s);
    vec3 f0 = surface_f0(s);
    vec3 f = fresnel_schlick(f0, l_dot_h);
    vec3 specular = ggx_distribution(n_dot_h, roughness) *
                    smith_visibility(n_dot_v, n_dot_l, roughness) * f;
    vec3 diffuse = s.base_colour * (1.0 - s.metallic) / PI;
    vec3 base = diffuse + specular;
    if (s.clearcoat > 0.0) {
        // The coat (an interface of index 1.5, f0 0.04) reflects its share and lets the rest
        // through to the base.
        float coat_roughness = clearcoat_roughness(s);
        float fc = fresnel_schlick(vec3(0.04), l_dot_h).x * s.clearcoat;
        float coat = ggx_distribution(n_dot_h, coat_roughness) *
                     smith_visibility(n_dot_v, n_dot_l, coat_roughness) * fc;
        base = base * (1.0 - fc) + vec3(coat);
    }
    return base * e * n_dot_l;
}

// Inverse-square fall-off, windowed so that it reaches zero smoothly at the light's range. A
// sphere light is never nearer than its radius, which keeps the peak finite.
float point_attenuation(float distance_squared, float range, float radius) {
    float ratio = distance_squared / max(range * range, 1e-4);
    float window = clamp(1.0 - ratio * ratio, 0.0, 1.0);
    return window * window / max(distance_squared, max(radius * radius, 1e-4));
}

// Split-sum approximation of the environment's specular response, fitted analytically.
vec3 environment_brdf(vec3 f0, float n_dot_v, float perceptual_roughness) {
    vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = perceptual_roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * n_dot_v)) * r.x + r.y;
    vec2 ab = vec2(-1.04, 1.04) * a004 + r.zw;
    return f0 * ab.x + ab.y;
}

// Exposed radiance of a lit surface, emissive included, before fog.
vec3 standard_lighting(Surface s) {
    if (s.unlit) {
        return s.base_colour + s.emissive;
    }
    vec3 v = normalize(view.camera_position.xyz - s.world_position);
    vec3 radiance = vec3(0.0);
    int directional = view.light_counts.x;
    int total = directional + view.light_counts.y;
    for (int i = 0; i < directional; ++i) {
        Light light = lights[i];
        radiance += brdf_times_light(s, v, light.direction_radius.xyz, light.colour_intensity.rgb);
    }
    for (int i = directional; i < total; ++i) {
        Light light = lights[i];
        vec3 to_light = light.position_range.xyz - s.world_position;
        float d2 = dot(to_light, to_light);
        float attenuation =
            point_attenuation(d2, light.position_range.w, light.direction_radius.w);
        if (attenuation > 0.0) {
            radiance += brdf_times_light(s, v, to_light * inversesqrt(max(d2, 1e-8)),
                                         light.colour_intensity.rgb * attenuation);
        }
    }
    float n_dot_v = max(dot(s.normal, v), 1e-4);
    vec3 f0 = surface_f0(s);
    vec3 diffuse_colour = s.base_colour * (1.0 - s.metallic);
    vec3 specular_response = environment_brdf(f0, n_dot_v, s.perceptual_roughness);
    // The coat's share of the view direction's light, taken from what reaches the base.
    float coat_response =
        s.clearcoat > 0.0
            ? environment_brdf(vec3(0.04), n_dot_v, s.clearcoat_perceptual_roughness).x * s.clearcoat
            : 0.0;
    radiance += view.ambient.rgb * ((diffuse_colour + specular_response) * (1.0 - coat_response) +
                                    coat_response);
    if (view.environment.z > 0.0) {
        float top = view.environment.y - 1.0;
        vec3 r = reflect(-v, s.normal);
        vec3 specular = textureLod(environment_map, r, s.perceptual_roughness * top).rgb;
        vec3 irradiance = textureLod(environment_map, s.normal, top).rgb;
        vec3 environment = specular * specular_response + irradiance * diffuse_colour;
        if (coat_response > 0.0) {  // a third cube read only for surfaces with a coat
            vec3 coat = textureLod(environment_map, r, s.clearcoat_perceptual_roughness * top).rgb;
            environment = environment * (1.0 - coat_response) + coat * coat_response;
        }
        radiance += view.environment.x * environment;
    }
    return radiance * view_exposure() + s.emissive;
}
